/*
 * Runs a window's life: it creates the toolkit window through a factory, installs the content, and
 * decides whether a close may go ahead. A close request is first refused while the page and then
 * the delegate are asked through a chain of promises; if neither declines, the window is closed
 * again with a flag raised that lets it pass. Because these answers may arrive late, pending steps
 * reach the window through a shared holder, which the destructor empties, rather than through a
 * bare pointer. Steps that touch the delegate or the toolkit window are brought to the main thread
 * first.
 */
#include "sorrel/window/SxWindow.h"

#include <stdexcept>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxUIThread.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewNative.h"
#include "sorrel/webkit/SxNativeWebView.h"
#include "sorrel/window/SxWindowCocoa.h"
#include "sorrel/window/SxWindowContentView.h"
#include "sorrel/window/SxWindowNativeViewContent.h"

namespace SX_2_3 {

namespace {

using Abort = SxWindowDelegate::eCloseAbortedBy;
using ClosePromise = ZT::Promise<Abort>;
using WindowHolder = SxWindowApiPart::HandlerHolder;

constexpr const char* kWindowGone = "The window is gone";
constexpr const char* kNoMainThread = "The main thread takes no more work";

// The value on the main thread: at once when the caller is there and may run inline, otherwise
// as a later job on "pool.ui".
RefPtr<ClosePromise> onMainThread(Abort value, bool runInline) {
    RefPtr<ClosePromise> promise = ClosePromise::Create();
    // An answer dropped while the program shuts down must not bring the job manager back.
    if (!ZT::JobManager::hasInstance() || ZT::JobManager::isShutdownInProgress()) {
        promise->reject(kNoMainThread);
    } else if (runInline && IsCurrentThreadUIThread()) {
        promise->resolve(value);
    } else if (!PostToUIThread([promise, value]() { promise->resolve(value); })) {
        promise->reject(kNoMainThread);
    }
    return promise;
}

// An answer of the page or the delegate as an abort value. Only the answer's own handlers hold
// the result, so an answer its owner drops unsettled rejects it rather than stalling the close.
RefPtr<ClosePromise> abortFromAnswer(const RefPtr<ZT::Promise<bool>>& answer, Abort declined) {
    RefPtr<ClosePromise> result = ClosePromise::Create();
    answer->then([result, declined](const bool& allowed) {
        result->resolve(allowed ? SxWindowDelegate::NotAborted : declined);
    });
    answer->failure([result](ZT::PromiseError error) { result->reject(error); });
    return result;
}

RefPtr<SxApiRoot> apiRootOf(const RefPtr<SxWindowContentView>& content) {
    return content ? content->getSxApiRoot() : RefPtr<SxApiRoot>();
}

}  // namespace

SxWindow::Config::Config(SxWindowDelegate* delegateIn) : delegate(delegateIn) {}

SxWindow::Config::Config(const RefPtr<SxView>& viewIn, SxWindowDelegate* delegateIn)
    : delegate(delegateIn), view(viewIn) {}

SxWindow::Config::Config(const RefPtr<SxViewNative>& viewNativeIn, SxWindowDelegate* delegateIn)
    : delegate(delegateIn), viewNative(viewNativeIn) {}

SxWindow::Config::Config(const RefPtr<SxWindowContentView>& contentIn, SxWindowDelegate* delegateIn)
    : delegate(delegateIn), content(contentIn) {}

SxWindow::Config::~Config() = default;
SxWindow::Config::Config(const Config&) = default;
SxWindow::Config& SxWindow::Config::operator=(const Config&) = default;

// Both constructors share init; this one supplies the factory for the regular toolkit window, the
// other takes the caller's.
SxWindow::SxWindow(const Config& config) : _config(config), _delegate(config.delegate) {
    init([](const SxWindowChrome& chrome, SxWindow* owner) {
        return std::unique_ptr<SxWindowBase>(new SxWindowCocoa(chrome, owner));
    });
}

SxWindow::SxWindow(const Config& config, const NativeWindowFactory& factory)
    : _config(config), _delegate(config.delegate) {
    init(factory);
}

void SxWindow::init(const NativeWindowFactory& factory) {
    // Needed before any content is set, since setContentView hands the holder to the page's API.
    _windowHandlerHolder = RefPtr<WindowHolder>(new WindowHolder(this));
    _alive = std::make_shared<bool>(true);
    _config.chrome.fixLimits();
    _closeValidated = false;
    _closeValidationPending = false;
    _nativeWindow = factory(_config.chrome, this);
    // Ready content wins over a native view, and a native view over a plain view, which first gets
    // a web view of the default size around it.
    if (_config.content) {
        setContentView(_config.content);
        return;
    }
    RefPtr<SxViewNative> viewNative = _config.viewNative;
    if (!viewNative && _config.view) {
        RefPtr<SxNativeWebView> webView(new SxNativeWebView(kDefaultViewWidth, kDefaultViewHeight));
        webView->setSxView(_config.view);
        viewNative = webView;
    }
    setSxViewNative(viewNative);
}

// The order matters: the flag tells a running showModal that the window is gone, the holder then
// shuts out late steps, and the content goes before the toolkit window it was installed in.
SxWindow::~SxWindow() {
    *_alive = false;
    // Waits for requests of the page and pending steps that hold a lease.
    _windowHandlerHolder->remove();
    _content.reset();
    _viewNative.reset();
    // Destroying the toolkit window closes it without asking anyone.
    _closeValidated = true;
    _nativeWindow.reset();
}

void* SxWindow::getNativeWindow() {
    return _nativeWindow ? _nativeWindow->getNativeWindow() : nullptr;
}

void SxWindow::show() {
    if (_nativeWindow) {
        _nativeWindow->show();
    }
}

void SxWindow::showModal() {
    if (isVisible()) {
        throw std::runtime_error(kShowModalOnVisibleWindow);
    }
    if (_nativeWindow) {
        _nativeWindow->showModal();
    }
}

int SxWindow::showModal(json::Object& result) {
    // The window may be destroyed while the modal call runs. This copy of the flag outlives it,
    // and in that case the code is 0 and result stays untouched.
    const std::shared_ptr<bool> alive = _alive;
    showModal();
    if (!*alive) {
        return 0;
    }
    getDialogResult(result);
    return getDialogResultCode();
}

void SxWindow::close() {
    // A context left from an earlier closeWithContext must not reach the page or the delegate with
    // this close.
    _closeContext.Clear();
    if (_nativeWindow) {
        _nativeWindow->close();
    }
}

void SxWindow::closeWithContext(const json::Object& context) {
    _closeContext = context;
    if (_nativeWindow) {
        _nativeWindow->close();
    }
}

void SxWindow::closeWithoutValidation() {
    _closeContext.Clear();
    // With the flag up, onNativeWindowCloseRequested agrees at once and nobody is asked.
    _closeValidated = true;
    const std::shared_ptr<bool> alive = _alive;
    if (_nativeWindow) {
        _nativeWindow->close();
    }
    // Lowered again so that a later close is validated; skipped when closing has destroyed the
    // window, as the member is gone then.
    if (*alive) {
        _closeValidated = false;
    }
}

void SxWindow::closeRequested() {
    close();
}

bool SxWindow::isVisible() {
    return _nativeWindow && _nativeWindow->isVisible();
}

bool SxWindow::isModal() {
    return _nativeWindow && _nativeWindow->isModal();
}

void SxWindow::setShouldDisableApplicationMenusOnModal(bool disable) {
    if (_nativeWindow) {
        _nativeWindow->setShouldDisableApplicationMenusOnModal(disable);
    }
}

RefPtr<SxWindowContentView> SxWindow::getContentView() {
    return _content;
}

RefPtr<SxViewNative> SxWindow::getSxViewNative() {
    return _viewNative;
}

void SxWindow::setSxViewNative(const RefPtr<SxViewNative>& viewNative) {
    // Null is not cut short here: content set through setContentView leaves _viewNative null, and
    // passing null must still remove that content.
    if (viewNative.get() == _viewNative.get() && _viewNative) {
        return;
    }
    setContentView(viewNative
                       ? RefPtr<SxWindowContentView>(new SxWindowNativeViewContent(viewNative))
                       : RefPtr<SxWindowContentView>());
    // Has to follow setContentView, which resets this member.
    _viewNative = viewNative;
}

void SxWindow::setContentView(const RefPtr<SxWindowContentView>& content) {
    if (content.get() == _content.get() && _content) {
        return;
    }
    // The outgoing page loses its access to this window before the content is replaced.
    if (RefPtr<SxApiRoot> oldRoot = apiRootOf(_content)) {
        oldRoot->removeHandler(SxWindowApiPart::kResourceName);
    }
    _content = content;
    _viewNative.reset();
    if (!_nativeWindow || !_content) {
        return;
    }
    if (RefPtr<SxApiRoot> root = apiRootOf(_content)) {
        // The page's API part gets the holder, not the window, so a request that comes after
        // destruction finds nothing.
        root->installApiExtension(RefPtr<SxApiPart>(new SxWindowApiPart(_windowHandlerHolder)));
    }
    if (void* parent = _nativeWindow->getNativeWindow()) {
        _content->installInParent(parent);
    }
}

void SxWindow::onNativeWindowShown(SxWindowBase* nativeWindow) {
    // A window closed once and shown again must be validated afresh at its next close.
    _closeValidated = false;
    if (_delegate != nullptr && nativeWindow == _nativeWindow.get()) {
        _delegate->onSxWindowShown(this);
    }
}

bool SxWindow::onNativeWindowCloseRequested(SxWindowBase*) {
    // The second request, made by _afterCloseValidated, ends here, as does one from
    // closeWithoutValidation.
    if (_closeValidated) {
        return true;
    }
    // Repeated clicks on the close button while answers are pending do not ask the page twice.
    if (_closeValidationPending) {
        return false;
    }
    _closeValidationPending = true;
    RefPtr<WindowHolder> holder = _windowHandlerHolder;
    // Runs one step while holding the window's resource, so the window cannot be destroyed in the
    // middle of it. Once the holder is emptied the step is skipped and the chain rejected.
    auto lease = [holder](const Abort& value,
                          RefPtr<ClosePromise> (SxWindow::*step)(Abort)) -> RefPtr<ClosePromise> {
        RefPtr<WindowHolder::ResourceWrapper> wrapper = holder->getResource();
        auto* window = dynamic_cast<SxWindow*>(wrapper->get());
        if (window == nullptr) {
            return ClosePromise::Rejected(kWindowGone);
        }
        return (window->*step)(value);
    };
    // The page is asked right away on the calling thread. Its answer may settle on another one,
    // hence the hop to the main thread before the delegate is asked and again before the result is
    // applied. Example: a page that answers false yields AbortedByClient, which passes the
    // delegate step unasked and reaches _afterCloseValidated as the reason.
    RefPtr<ClosePromise> chain =
        _willClientAllowClose(SxWindowDelegate::NotAborted)
            ->then([](const Abort& value) { return onMainThread(value, true); })
            ->then([lease](const Abort& value) {
                return lease(value, &SxWindow::_willDelegateAllowClose);
            })
            ->then([](const Abort& value) { return onMainThread(value, true); })
            ->then([lease](const Abort& value) {
                return lease(value, &SxWindow::_afterCloseValidated);
            });
    // A failed step lets the window close, as if nobody declined.
    chain->failure([lease](ZT::PromiseError) {
        onMainThread(SxWindowDelegate::NotAborted, true)->then([lease](const Abort& value) {
            lease(value, &SxWindow::_afterCloseValidated);
        });
    });
    return false;
}

void SxWindow::onNativeWindowClosed(SxWindowBase* nativeWindow) {
    // Also drops a notice sent while the toolkit window is being built or destroyed, as
    // _nativeWindow is null at those times.
    if (_delegate == nullptr || nativeWindow != _nativeWindow.get()) {
        return;
    }
    _delegate->onSxWindowClosed(this);
    RefPtr<WindowHolder> holder = _windowHandlerHolder;
    // The second notice goes out as a later job, after the toolkit's close handling has returned
    // to the main loop.
    PostToUIThread([holder]() {
        SxWindow* window = nullptr;
        SxWindowDelegate* delegate = nullptr;
        {
            RefPtr<WindowHolder::ResourceWrapper> wrapper = holder->getResource();
            window = dynamic_cast<SxWindow*>(wrapper->get());
            // A window shown again before this job runs no longer counts as closed.
            if (window == nullptr || window->isVisible()) {
                return;
            }
            delegate = window->_delegate;
        }
        // Outside the lease: the delegate may destroy the window.
        if (delegate != nullptr) {
            delegate->onAfterSxWindowClosed(window);
        }
    });
}

RefPtr<SxWindow::ClosePromise> SxWindow::_willClientAllowClose(eCloseAbortedBy abortedBy) {
    if (abortedBy != SxWindowDelegate::NotAborted) {
        return ClosePromise::Resolved(abortedBy);
    }
    RefPtr<SxApiRoot> root = apiRootOf(_content);
    // Content without an API root, or no content at all, has nobody to ask and so agrees; a null
    // answer below means the same.
    if (!root) {
        return ClosePromise::Resolved(SxWindowDelegate::NotAborted);
    }
    RefPtr<ZT::Promise<bool>> answer = root->canClose(&_closeContext);
    if (!answer) {
        return ClosePromise::Resolved(SxWindowDelegate::NotAborted);
    }
    return abortFromAnswer(answer, SxWindowDelegate::AbortedByClient);
}

RefPtr<SxWindow::ClosePromise> SxWindow::_willDelegateAllowClose(eCloseAbortedBy abortedBy) {
    // A refusal by the page is passed on unchanged, so the delegate is not consulted about a close
    // that is already off.
    if (abortedBy != SxWindowDelegate::NotAborted || _delegate == nullptr) {
        return ClosePromise::Resolved(abortedBy);
    }
    RefPtr<ZT::Promise<bool>> answer = _delegate->canSxWindowClose(this, _closeContext);
    if (!answer) {
        return ClosePromise::Resolved(SxWindowDelegate::NotAborted);
    }
    return abortFromAnswer(answer, SxWindowDelegate::AbortedByDelegate);
}

RefPtr<SxWindow::ClosePromise> SxWindow::_afterCloseValidated(eCloseAbortedBy abortedBy) {
    _closeValidated = abortedBy == SxWindowDelegate::NotAborted;
    // Lowered before the delegate is told or the window closed, so that a new close request made
    // from there is not swallowed as pending.
    _closeValidationPending = false;
    if (!_closeValidated && _delegate != nullptr) {
        _delegate->onSxWindowCloseAborted(this, abortedBy, _closeContext);
    }
    if (_closeValidated && _nativeWindow) {
        // Asks again; the flag lets it through.
        _nativeWindow->close();
    }
    // Cleared last, because the delegate receives the context with the abort notice above.
    _closeContext.Clear();
    return ClosePromise::Resolved(abortedBy);
}

}  // namespace SX_2_3
