#pragma once

#include "foundation/RefPtr.h"

namespace json {
class Object;
}  // namespace json

namespace ZT {
template <class T>
class Promise;
}  // namespace ZT

namespace SX_2_3 {

class SxWindow;

// What a bridge window tells its owner, and the owner's say in whether it may close. Every call
// comes on the main thread; the default bodies do nothing and let the window close.
class SxWindowDelegate {
  public:
    // Who stopped a close.
    enum eCloseAbortedBy {
        NotAborted = 0,
        AbortedByClient = 1,  // the page
        AbortedByDelegate = 2,
    };

    virtual ~SxWindowDelegate();
    virtual void onSxWindowShown(SxWindow* window);
    // The window is still inside its close here: do not destroy it from this call.
    virtual void onSxWindowClosed(SxWindow* window);
    // A later turn of the main loop after the close, unless the window was shown again; the
    // place to destroy a closed window.
    virtual void onAfterSxWindowClosed(SxWindow* window);
    virtual void onSxWindowCloseAborted(SxWindow* window, eCloseAbortedBy abortedBy,
                                        const json::Object& context);
    // Asked after the page allowed the close; may settle on any thread. An empty handle allows.
    virtual RefPtr<ZT::Promise<bool>> canSxWindowClose(SxWindow* window,
                                                       const json::Object& context);
};

}  // namespace SX_2_3
