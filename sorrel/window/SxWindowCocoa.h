#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sorrel/window/SxWindowBase.h"
#include "sorrel/window/SxWindowChrome.h"

namespace SX_2_3 {

class SxWindow;
struct SxWindowCocoaDelegate_SX_2_3;

// The GTK window of a bridge window. It places the window (saved frame, centred, or at top/left
// in the primary monitor's work area), runs the modal loop, may disable the application's menu
// bar while modal, and turns the toolkit's close into a question to its owner: the window is
// never destroyed by GTK, only hidden when the owner lets it close, and can be shown again.
//
// Main thread only.
class SxWindowCocoa : public SxWindowBase {
  public:
    // The style bits a chrome asks for.
    enum : uint32_t {
        kStyleTitled = 1,
        kStyleClosable = 2,
        kStyleMiniaturizable = 4,
        kStyleResizable = 8,
    };
    // A side without a maximum; X11 sizes are 16-bit.
    static constexpr int32_t kUnlimitedSide = 32767;
    // Moves and resizes are saved once the window has kept still this long.
    static constexpr unsigned kFrameSaveDelayMilliseconds = 300;

    // Size limits in content size, as the window applies them.
    struct SizeLimits {
        bool hasMin = false;
        int32_t minWidth = 0;
        int32_t minHeight = 0;
        bool hasMax = false;
        int32_t maxWidth = 0;
        int32_t maxHeight = 0;
    };
    struct Area {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    static uint32_t WindowStyleFromChrome(const SxWindowChrome& chrome);
    // None unless resizable. Minimum: when either is 0 or more (a negative side counts as 0).
    // Maximum: unless both are negative; a side of 0 or less has none.
    static SizeLimits SizeLimitsFromChrome(const SxWindowChrome& chrome);
    // The top-left corner of a window of that size placed without a saved frame: centred in the
    // work area, or `left` and `top` from its top-left corner.
    static std::pair<int32_t, int32_t> PlaceInWorkArea(const SxWindowChrome& chrome,
                                                       const Area& workArea, int32_t width,
                                                       int32_t height);

    // owner: receives the callbacks; not owned, may be null.
    SxWindowCocoa(const SxWindowChrome& chrome, SxWindow* owner);
    // Closes a visible window without asking anyone; a running modal loop ends.
    ~SxWindowCocoa() override;
    SxWindowCocoa(const SxWindowCocoa&) = delete;
    SxWindowCocoa& operator=(const SxWindowCocoa&) = delete;

    // A GtkWindow*.
    void* getNativeWindow() override;
    void show() override;
    void showModal() override;
    // Asks the owner; closes when it allows.
    void close() override;
    bool isVisible() override;
    bool isModal() override { return _modal; }
    void setShouldDisableApplicationMenusOnModal(bool disable) override {
        _shouldDisableApplicationMenusOnModal = disable;
    }
    // The window has closed: tells the owner, ends the modal loop.
    virtual void onWindowClosed();
    // The user asked to close (the close button): the owner's answer.
    virtual bool onWindowShouldClose();
    virtual void _positionWindow();

    // Disables the top-level items of the registered menu bar (separators skipped), remembering
    // each one's state, or gives each back the state it had. Only with the flag set.
    void setAppMenuEnabled(bool enabled);

    // Hides the window and reports the close; nothing when it is hidden already.
    void _closeNow();
    // Writes the current frame under the autosave name, at once.
    void _saveFrame();
    void _scheduleFrameSave();

  private:
    struct Pvt;

    std::unique_ptr<Pvt> _pvt;
    std::unique_ptr<SxWindowCocoaDelegate_SX_2_3> _delegate;
    bool _modal = false;
    SxWindowChrome _chrome;
    SxWindow* _owner;
    bool _shouldDisableApplicationMenusOnModal = false;
    // Cleared by the destructor: code that called out checks it before touching members again.
    std::shared_ptr<bool> _alive;
};

}  // namespace SX_2_3
