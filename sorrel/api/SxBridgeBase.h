#pragma once

#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "sorrel/api/SxBridgeJsBase.h"
#include "sorrel/api/SxEndpoint.h"

namespace SX_2_3 {

class SxFastLane;

// The page's side of a view's transport: every message for it becomes one script call into the
// page, built and run on the UI thread (at once there, otherwise through a job on "pool.ui").
// A message that cannot reach the page (no runner, runner gone, unreadable) is dropped with its
// fast-lane payload, so nothing stays behind in the lane.
class SxBridgeBase : public SxEndpoint {
  public:
    enum ViewStateMessage : int32_t {
        eFocusGained = 0,
        eFocusLost = 1,
    };

    explicit SxBridgeBase(const std::string& id);
    ~SxBridgeBase() override;

    void onMessageFromTransport(const std::string& fromId, const std::string& toId,
                                const std::string& text) override;
    // A whole message without a payload goes to the page without being read again.
    void onMessageTextFromTransport(const std::string& fromId, const std::string& toId,
                                    const std::string& text, SxTextForm form) override;
    // Runs the focus call at once on the calling thread (the UI thread), when a runner is alive.
    virtual void handleViewStateMessages(ViewStateMessage message);

    // The runner's holder; the bridge never keeps the runner itself.
    void setJsBaseRef(const RefPtr<SxBridgeJsBase::Holder>& holder);

    // The response path of URL-scheme requests.
    static const char* GetRequestResponsePath() { return "/sx_rq"; }

  protected:
    // Lets a subclass take a message before it goes to the page; true when it did.
    virtual bool _handleSxApiResouceMsg(const std::string& fromId, const std::string& toId,
                                        const std::string& text) {
        return false;
    }

  private:
    RefPtr<SxBridgeJsBase::Holder> runnerHolder();
    RefPtr<SxFastLane> fastLane();
    static void deliverToPage(const RefPtr<SxBridgeJsBase::Holder>& runner,
                              const RefPtr<SxFastLane>& lane, const std::string& fromId,
                              const std::string& text, SxTextForm form);
    static void dropPayload(const RefPtr<SxFastLane>& lane, const std::string& text);

    ZT::Mutex _runnerMutex;
    RefPtr<SxBridgeJsBase::Holder> _runner;
};

}  // namespace SX_2_3
