/*
 * Relays input to another listener. The three mouse handlers pass on a shifted copy made by
 * moved(); key, focus and editing calls go through as they are. Each call looks at the forward
 * pointer and the offset afresh, so both may change between events, but the forward listener must
 * stay alive until it is replaced or cleared.
 */
#include "sorrel/view/SxInteractionListenerOffset.h"

namespace SX_2_3 {

SxInteractionListenerOffset::SxInteractionListenerOffset(int32_t offsetX, int32_t offsetY,
                                                         SxInteractionListener* forwardListener)
    : _forward(forwardListener), _offsetX(offsetX), _offsetY(offsetY) {}

// Works on a copy because the caller's event is const and may be used again. EventT is the
// handler's own record type, so members such as button or leave are kept. With x = 10 and an
// offset of -25 the unsigned sum is 4294967281, which converts back to -15.
template <typename EventT>
EventT SxInteractionListenerOffset::moved(const EventT& event) const {
    EventT copy(event);
    // Wraps rather than overflows on absurd offsets, as the 32-bit arithmetic of a peer would.
    copy.x = static_cast<int32_t>(static_cast<uint32_t>(copy.x) + static_cast<uint32_t>(_offsetX));
    copy.y = static_cast<int32_t>(static_cast<uint32_t>(copy.y) + static_cast<uint32_t>(_offsetY));
    return copy;
}

void SxInteractionListenerOffset::onMouseClickEvent(const MouseClickEvent& event) {
    if (_forward != nullptr) {
        _forward->onMouseClickEvent(moved(event));
    }
}

void SxInteractionListenerOffset::onMouseMoveEvent(const MouseMoveEvent& event) {
    if (_forward != nullptr) {
        _forward->onMouseMoveEvent(moved(event));
    }
}

void SxInteractionListenerOffset::onMouseWheelEvent(const MouseWheelEvent& event) {
    if (_forward != nullptr) {
        _forward->onMouseWheelEvent(moved(event));
    }
}

void SxInteractionListenerOffset::onKeyEvent(const KeyEvent& event) {
    if (_forward != nullptr) {
        // Key records carry no position, so there is nothing to shift.
        _forward->onKeyEvent(event);
    }
}

// Defines one forwarding method for an operation without arguments. An operation added to the base
// class needs a line below and a declaration in the header, or the empty base version swallows it.
#define SX_FORWARD_UNCHANGED(operation)             \
    void SxInteractionListenerOffset::operation() { \
        if (_forward != nullptr) {                  \
            _forward->operation();                  \
        }                                           \
    }

SX_FORWARD_UNCHANGED(onWindowGainFocus)
SX_FORWARD_UNCHANGED(onWindowLostFocus)
SX_FORWARD_UNCHANGED(onViewGainFocus)
SX_FORWARD_UNCHANGED(onViewLostFocus)
SX_FORWARD_UNCHANGED(onExternalPopupDismissEvent)
SX_FORWARD_UNCHANGED(doCut)
SX_FORWARD_UNCHANGED(doCopy)
SX_FORWARD_UNCHANGED(doPaste)
SX_FORWARD_UNCHANGED(doSelectAll)
SX_FORWARD_UNCHANGED(doUndo)
SX_FORWARD_UNCHANGED(doRedo)

#undef SX_FORWARD_UNCHANGED

void SxInteractionListenerOffset::setOffset(int32_t offsetX, int32_t offsetY) {
    // Replaces the old offset rather than adding to it.
    _offsetX = offsetX;
    _offsetY = offsetY;
}

void SxInteractionListenerOffset::setForwardListener(SxInteractionListener* forwardListener) {
    // Null stops the forwarding; the previous listener is not deleted.
    _forward = forwardListener;
}

}  // namespace SX_2_3
