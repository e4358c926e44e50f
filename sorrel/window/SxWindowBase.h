#pragma once

namespace SX_2_3 {

// A toolkit window as the bridge window drives it. Main thread only.
class SxWindowBase {
  public:
    virtual ~SxWindowBase();
    // The toolkit's window (a GtkWindow*), or null.
    virtual void* getNativeWindow() = 0;
    virtual void show() = 0;
    // Blocks in a nested main loop until the window closes.
    virtual void showModal() = 0;
    virtual void close() = 0;
    virtual bool isVisible() = 0;
    virtual bool isModal() = 0;
    virtual void setShouldDisableApplicationMenusOnModal(bool) {}
};

}  // namespace SX_2_3
