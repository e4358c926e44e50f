#pragma once

#include <cstdint>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/Elements.h"
#include "sorrel/api/SxApiPart.h"

namespace SX_2_3 {

// "sx_window": the page's hold on the window that shows it. GET answers {"modal": bool}; POST
// {"result": object, "resultCode": number} stores the dialog result that a modal caller gets;
// DELETE asks the window to close (the page and the delegate still have their say). Once the
// window is gone every request is answered 404.
class SxWindowApiPart : public SxApiPart {
  public:
    static constexpr const char* kResourceName = "sx_window";
    static constexpr int16_t kWindowGone = 404;

    // What the part asks of its window, and the dialog result store the window inherits.
    class WindowHandler {
      public:
        WindowHandler();
        virtual ~WindowHandler();
        WindowHandler(const WindowHandler&) = delete;
        WindowHandler& operator=(const WindowHandler&) = delete;

        virtual void setDialogResult(const json::Object& result);
        virtual void setDialogResultCode(int code);
        virtual void closeRequested() = 0;
        virtual bool isModal() = 0;
        virtual void getDialogResult(json::Object& result);
        virtual int getDialogResultCode();

      private:
        // The page sets the result on the thread that serves bridge requests while the main
        // thread may read it after a modal show.
        ZT::Mutex _dialogResultMutex{true};
        json::Object _dialogResult;
        int32_t _dialogResultCode = 0;
    };

    using HandlerHolder = ZT::ResourceHolder<WindowHandler>;

    explicit SxWindowApiPart(const RefPtr<HandlerHolder>& holder);
    ~SxWindowApiPart() override;

    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return kResourceName; }

  private:
    RefPtr<HandlerHolder> _holder;
};

}  // namespace SX_2_3
