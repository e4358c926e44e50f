#pragma once

#include <functional>
#include <memory>

#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/Elements.h"
#include "sorrel/window/SxWindowApiPart.h"
#include "sorrel/window/SxWindowBase.h"
#include "sorrel/window/SxWindowChrome.h"
#include "sorrel/window/SxWindowDelegate.h"

namespace ZT {
template <class T>
class Promise;
}  // namespace ZT

namespace SX_2_3 {

class SxView;
class SxViewNative;
class SxWindowContentView;

// What the application hands its windows through start-up; no window operation acts on them.
class SxMenuBar {
  public:
    virtual ~SxMenuBar() = default;
};
class SxWindowIcons {
  public:
    virtual ~SxWindowIcons() = default;
};
class SxWindowNativeEventHandler {
  public:
    virtual ~SxWindowNativeEventHandler() = default;
};

// The framework's top-level window: a toolkit window showing one bridge view. It shows itself
// normally or modally (returning the dialog result the page set through "sx_window"), and never
// closes at once when asked: the page is asked first, then the delegate, and the window closes
// only when neither declines. A failure on the way (a page or delegate whose answer fails or is
// dropped) closes it as if nobody declined.
//
// Main thread only, with the job manager running. Answers may settle on any thread; every
// asynchronous step comes back to the main thread and reaches the window only through a lease from
// its holder, so destroying the window waits for running steps and turns later ones into no-ops.
class SxWindow : public SxWindowBase, public SxWindowApiPart::WindowHandler {
  public:
    using eCloseAbortedBy = SxWindowDelegate::eCloseAbortedBy;
    using ClosePromise = ZT::Promise<eCloseAbortedBy>;
    using WindowHolder = SxWindowApiPart::HandlerHolder;

    static constexpr const char* kShowModalOnVisibleWindow =
        "Tried to call showModal() on an already-visible window";
    // The native web view made for a configuration that names only a bridge view.
    static constexpr int kDefaultViewWidth = 800;
    static constexpr int kDefaultViewHeight = 600;

    class NativeExtensions {
      public:
        virtual ~NativeExtensions() = default;
        RefPtr<SxMenuBar> menuBar;
        SxWindowIcons icons;
        RefPtr<SxWindowNativeEventHandler> nativeEventHandler;
    };

    class Config {
      public:
        explicit Config(SxWindowDelegate* delegate);
        // A bridge view, which the window shows in a native web view of its own.
        Config(const RefPtr<SxView>& view, SxWindowDelegate* delegate);
        Config(const RefPtr<SxViewNative>& viewNative, SxWindowDelegate* delegate);
        // Content of the embedding program's own making.
        Config(const RefPtr<SxWindowContentView>& content, SxWindowDelegate* delegate);
        virtual ~Config();
        Config(const Config&);
        Config& operator=(const Config&);

        NativeExtensions extensions;
        SxWindowChrome chrome;
        SxWindowDelegate* delegate;  // not owned; may be null
        RefPtr<SxView> view;
        RefPtr<SxViewNative> viewNative;      // takes precedence over the view
        RefPtr<SxWindowContentView> content;  // takes precedence over both
    };

    // Makes the toolkit window for a chrome; the window is its owner for callbacks.
    using NativeWindowFactory =
        std::function<std::unique_ptr<SxWindowBase>(const SxWindowChrome& chrome, SxWindow* owner)>;

    // A GTK window; needs an open display.
    explicit SxWindow(const Config& config);
    // The toolkit window from the factory (tests drive the window without a display).
    SxWindow(const Config& config, const NativeWindowFactory& factory);
    ~SxWindow() override;
    SxWindow(const SxWindow&) = delete;
    SxWindow& operator=(const SxWindow&) = delete;

    // SxWindowBase, forwarded to the toolkit window.
    void* getNativeWindow() override;
    void show() override;
    // Throws std::runtime_error on a visible window.
    void showModal() override;
    // Asks the page and the delegate first; the context they see is empty.
    void close() override;
    bool isVisible() override;
    bool isModal() override;
    void setShouldDisableApplicationMenusOnModal(bool disable) override;

    // The hosted native view; empty when the content is of another kind.
    virtual RefPtr<SxViewNative> getSxViewNative();
    // Hosts the native view (an empty handle: none), as setContentView does.
    virtual void setSxViewNative(const RefPtr<SxViewNative>& viewNative);
    virtual RefPtr<SxWindowContentView> getContentView();
    // Replaces the hosted view: "sx_window" moves from the old view's API root to the new one's,
    // and the new view becomes the window's content.
    virtual void setContentView(const RefPtr<SxWindowContentView>& content);
    // The page and the delegate see the context while they decide.
    virtual void closeWithContext(const json::Object& context);
    // Closes at once, asking nobody.
    virtual void closeWithoutValidation();
    // Shows modally; when the window has closed, the dialog result and its code as the page set
    // them last (an empty object and 0 if it never did). If the window is destroyed while shown,
    // returns 0 and leaves the result as it was.
    virtual int showModal(json::Object& result);

    // WindowHandler
    void closeRequested() override;

    // From the toolkit window.
    virtual void onNativeWindowShown(SxWindowBase* nativeWindow);
    // Whether the toolkit may close the window now; false starts (or waits for) validation.
    virtual bool onNativeWindowCloseRequested(SxWindowBase* nativeWindow);
    virtual void onNativeWindowClosed(SxWindowBase* nativeWindow);

    // The validation steps; each passes an abort on unchanged.
    virtual RefPtr<ClosePromise> _willClientAllowClose(eCloseAbortedBy abortedBy);
    virtual RefPtr<ClosePromise> _willDelegateAllowClose(eCloseAbortedBy abortedBy);
    virtual RefPtr<ClosePromise> _afterCloseValidated(eCloseAbortedBy abortedBy);

    const SxWindowChrome& getChrome() const { return _config.chrome; }
    const Config& getConfig() const { return _config; }
    SxWindowDelegate* getDelegate() const { return _delegate; }

  private:
    void init(const NativeWindowFactory& factory);

    Config _config;
    RefPtr<SxWindowContentView> _content;
    RefPtr<SxViewNative> _viewNative;
    std::unique_ptr<SxWindowBase> _nativeWindow;
    SxWindowDelegate* _delegate;
    RefPtr<WindowHolder> _windowHandlerHolder;
    bool _closeValidated = false;
    bool _closeValidationPending = false;
    json::Object _closeContext;
    // Cleared by the destructor: a modal show that returns finds out the window is gone.
    std::shared_ptr<bool> _alive;
};

}  // namespace SX_2_3
