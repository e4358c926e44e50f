/*
 * Ties a renderer's popup to the view and display its owner supplies. The constructor obtains
 * both, giving each the same offset listener, and later display calls are passed on, or ignored
 * when there is no display. Input from the popup goes through the offset listener, whose offset
 * sizePopup sets.
 */
#include "sorrel/view/SxPopup.h"

#include "sorrel/view/SxPositionSource.h"

namespace SX_2_3 {

SxPopup::SxPopup(SxPositionSource* positionSource, const RefPtr<ViewOwner>& owner)
    : _positionSource(positionSource), _offsetListener(0, 0, nullptr), _owner(owner) {
    if (!_owner) {
        return;
    }
    SxView::Config config("");
    config.logger = nullptr;
    config.consoleLogging = false;
    config.fillBackgroundWhenEmpty = false;
    // The view must come first: SxPopupViewNativeWindow puts the widget of its existing view into
    // the window that the next call makes.
    _view = _owner->initSxViewForPopup(config, &_offsetListener);
    _display = _owner->getDisplayManagerForPopup(&_offsetListener, _positionSource);
}

SxPopup::~SxPopup() {
    // The display belongs to the owner, so the pointer is dropped before the owner can go. The
    // offset listener, a member, is destroyed only after this body.
    _display = nullptr;
    _view.reset();
    _owner.reset();
}

void SxPopup::showPopup() {
    if (_positionSource != nullptr && _owner) {
        _owner->setParentResolutionScaleFactor(_positionSource->getViewResolutionScaleFactor());
    }
    if (_display != nullptr) {
        _display->showPopup();
    }
}

void SxPopup::hidePopup() {
    if (_display != nullptr) {
        _display->hidePopup();
    }
}

void SxPopup::sizePopup(const SxRect& rect) {
    // With the popup at (30, 50), a click at (5, 5) in it reaches the host's listener as (35, 55).
    if (!_owner || _owner->shouldOffsetFromParent()) {
        _offsetListener.setOffset(rect.x, rect.y);
    }
    SxRect onScreen = rect;
    if (_positionSource != nullptr) {
        int offsetX = 0;
        int offsetY = 0;
        _positionSource->getViewScreenOffset(offsetX, offsetY);
        onScreen.x += offsetX;
        onScreen.y += offsetY;
    }
    if (_display != nullptr) {
        _display->sizePopup(onScreen);
    }
}

void SxPopup::popupShouldBeKeyWindow(bool shouldBeKey) {
    if (_display != nullptr) {
        _display->popupShouldBeKeyWindow(shouldBeKey);
    }
}

void SxPopup::popupHasTransparency(bool hasTransparency) {
    if (_display != nullptr) {
        _display->popupHasTransparency(hasTransparency);
    }
}

SxPaintListener* SxPopup::getPaintListener() {
    return _owner ? _owner->getPaintListenerForPopup() : nullptr;
}

void SxPopup::setInteractionListener(SxInteractionListener* listener) {
    _offsetListener.setForwardListener(listener);
}

}  // namespace SX_2_3
