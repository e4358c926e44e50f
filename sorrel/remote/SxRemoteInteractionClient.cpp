/*
 * Turns listener callbacks into channel messages of three shapes. Input events go through
 * _sendUiEvt, which serializes the event and tags it with a kind; focus changes, editing commands
 * and repaint requests go through sendAction as a bare action name; geometry changes go through
 * _prepareViewProps, which takes a fresh snapshot from the listeners. Without a channel each path
 * does nothing. Geometry also needs a paint listener, so the two listeners may be set in either
 * order: the second setter to run sends the full picture.
 */
#include "sorrel/remote/SxRemoteInteractionClient.h"

#include "foundation/json/Serializable.h"
#include "sorrel/view/SxPaintListener.h"
#include "sorrel/view/SxPopupListener.h"
#include "sorrel/view/SxPositionSource.h"

namespace SX_2_3 {

SxRemoteInteractionClient::SxRemoteInteractionClient(const RefPtr<SxChannel>& channel)
    : _channel(channel) {}

SxRemoteInteractionClient::~SxRemoteInteractionClient() = default;

void SxRemoteInteractionClient::onMouseClickEvent(const MouseClickEvent& event) {
    _sendUiEvt(event, "click");
}

void SxRemoteInteractionClient::onMouseMoveEvent(const MouseMoveEvent& event) {
    _sendUiEvt(event, "move");
}

void SxRemoteInteractionClient::onMouseWheelEvent(const MouseWheelEvent& event) {
    _sendUiEvt(event, "wheel");
}

void SxRemoteInteractionClient::onKeyEvent(const KeyEvent& event) {
    _sendUiEvt(event, "key");
}

void SxRemoteInteractionClient::onWindowGainFocus() {
    sendAction("windowGainFocus");
}
void SxRemoteInteractionClient::onWindowLostFocus() {
    sendAction("windowLostFocus");
}
void SxRemoteInteractionClient::onViewGainFocus() {
    sendAction("viewGainFocus");
}
void SxRemoteInteractionClient::onViewLostFocus() {
    sendAction("viewLostFocus");
}
void SxRemoteInteractionClient::onExternalPopupDismissEvent() {
    sendAction("extPopupClose");
}
void SxRemoteInteractionClient::doCut() {
    sendAction("doCut");
}
void SxRemoteInteractionClient::doCopy() {
    sendAction("doCopy");
}
void SxRemoteInteractionClient::doPaste() {
    sendAction("doPaste");
}
void SxRemoteInteractionClient::doSelectAll() {
    sendAction("doSelectAll");
}
void SxRemoteInteractionClient::doUndo() {
    sendAction("doUndo");
}
void SxRemoteInteractionClient::doRedo() {
    sendAction("doRedo");
}
void SxRemoteInteractionClient::onViewInvalidated() {
    sendAction("viewRepaint");
}

void SxRemoteInteractionClient::onScreenInfoChanged() {
    sendViewProperties();
}
void SxRemoteInteractionClient::onViewSizeChanged() {
    sendViewProperties();
}

// Sends the same snapshot as sendViewProperties plus one flag that marks a change of position. The
// flag has to be added after _prepareViewProps, because that call assigns the whole message and
// would wipe anything set earlier.
void SxRemoteInteractionClient::onViewScreenPositionChanged() {
    SxChannel::Msg message;
    if (_channel && _prepareViewProps(message)) {
        message.boolean("screenPosChanged", true);
        _channel->send(message);
    }
}

// Passing null ends the geometry reports: _prepareViewProps then returns false and nothing is
// sent.
void SxRemoteInteractionClient::setPaintListener(SxPaintListener* listener) {
    _paintListener = listener;
    sendViewProperties();
}

void SxRemoteInteractionClient::setPopupListener(SxPopupListener* listener) {
    _popupListener = listener;
    sendViewProperties();
}

void SxRemoteInteractionClient::sendViewProperties() {
    SxChannel::Msg message;
    if (_channel && _prepareViewProps(message)) {
        _channel->send(message);
    }
}

void SxRemoteInteractionClient::_sendUiEvt(const Serializable& event, const std::string& kind) {
    if (!_channel) {
        return;
    }
    try {
        json::Object object;
        if (!event.populateJsonObject(object)) {
            return;
        }
        // The event's own fields become the top level of the message, next to the action and kind
        // set below, so the receiver can rebuild the event from the message itself.
        SxChannel::Msg message(object);
        message.setAction(kUiEventAction);
        message.string("kind", kind);
        _channel->send(message);
    } catch (...) {
        // an event that cannot be written is not sent
    }
}

bool SxRemoteInteractionClient::_prepareViewProps(SxChannel::Msg& message) {
    if (_paintListener == nullptr) {
        return false;
    }
    int width = 0;
    int height = 0;
    _paintListener->getViewSize(width, height);
    const float scale = _paintListener->getDeviceResolutionScaleFactor();
    SxChannel::Msg props(kViewPropsAction);
    props.int32("w", width).int32("h", height).number("s", scale);
    // The screen position is optional: w, h and s go out even without a popup listener or position
    // source.
    SxPositionSource* position =
        _popupListener != nullptr ? _popupListener->getPositionSource() : nullptr;
    if (position != nullptr) {
        int screenX = 0;
        int screenY = 0;
        int screenW = 0;
        int screenH = 0;
        // The six position keys go out together or not at all. A rectangle of 1920 by 0 fails the
        // height test, so that snapshot holds just w, h and s.
        if (position->getViewScreenRect(screenX, screenY, screenW, screenH) && screenW > 0 &&
            screenH > 0) {
            int viewX = 0;
            int viewY = 0;
            position->getViewScreenOffset(viewX, viewY);
            props.int32("viewX", viewX).int32("viewY", viewY).int32("screenX", screenX);
            props.int32("screenY", screenY).int32("screenW", screenW).int32("screenH", screenH);
        }
    }
    message = props;
    return true;
}

void SxRemoteInteractionClient::sendAction(const char* action) {
    if (_channel) {
        _channel->send(SxChannel::Msg(action));
    }
}

}  // namespace SX_2_3
