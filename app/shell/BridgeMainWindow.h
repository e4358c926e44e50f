#pragma once

#include <functional>
#include <memory>

#include "app/shell/MainWindow.h"
#include "foundation/RefPtr.h"

namespace SX_2_3 {
class SxNativeWebView;
class SxView;
class SxWindow;
class SxWindowDelegate;
}  // namespace SX_2_3

namespace ZT {

// The program's main window: the native web view with the bridge view of the embedded web
// interface, in a bridge window below the application's menu bar. Needs an open display.
class BridgeMainWindow : public MainWindow {
  public:
    static constexpr const char* kViewId = "tarnby_app";
    static constexpr const char* kHostName = "VeltroApp";
    static constexpr const char* kEntryPage = "index.html";
    static constexpr int kBackgroundGrey = 45;

    // `quit` runs for the keyboard's quit (Ctrl+Q) in the window.
    BridgeMainWindow(SX_2_3::SxWindowDelegate* delegate, const Setup& setup,
                     std::function<void()> quit);
    ~BridgeMainWindow() override;

    // A factory for the controller; `quit` as above.
    static MainWindowFactory Factory(std::function<void()> quit);

    SX_2_3::SxApiRoot& apiRoot() override;
    RefPtr<TarnbyAppNotifier> createNotifier() override;
    void show() override;
    bool isVisible() override;
    void closeWithContext(const json::Object& context) override;
    void reload() override;
    bool isWindow(const SX_2_3::SxWindow* window) const override;
    GtkWidget* nativeOwnerView() override;

    SX_2_3::SxView& view() { return *_view; }
    SX_2_3::SxWindow& window() { return *_window; }

  private:
    RefPtr<SX_2_3::SxNativeWebView> _native;
    RefPtr<SX_2_3::SxView> _view;
    std::unique_ptr<SX_2_3::SxWindow> _window;
};

}  // namespace ZT
