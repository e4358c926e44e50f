#pragma once

#include <memory>

#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowBase.h"

namespace ZT {
namespace test {

// A toolkit window without a display that behaves as the GTK one does: a close asks the owner and
// hides the window when allowed; a modal show only counts.
class FakeNativeWindow : public SX_2_3::SxWindowBase {
  public:
    explicit FakeNativeWindow(SX_2_3::SxWindow* owner) : _owner(owner) {}
    ~FakeNativeWindow() override { *alive = false; }

    void* getNativeWindow() override { return nullptr; }
    void show() override {
        const bool was = visible;
        visible = true;
        if (!was) {
            _owner->onNativeWindowShown(this);
        }
    }
    void showModal() override { ++modalShows; }
    void close() override {
        if (_owner->onNativeWindowCloseRequested(this)) {
            closeNow();
        }
    }
    // The user's close button.
    void pressCloseButton() {
        if (_owner->onNativeWindowCloseRequested(this)) {
            closeNow();
        }
    }
    void closeNow() {
        if (visible) {
            visible = false;
            _owner->onNativeWindowClosed(this);
        }
    }
    bool isVisible() override { return visible; }
    bool isModal() override { return modal; }

    bool visible = false;
    bool modal = false;
    int modalShows = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  private:
    SX_2_3::SxWindow* _owner;
};

}  // namespace test
}  // namespace ZT
