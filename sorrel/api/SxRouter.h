#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "sorrel/api/SxApiPart.h"

namespace ZT {
class CondVar;
}

namespace SX_2_3 {

class SxApiMessage;

// "router": native requests to the page's API parts, and the page's replies to them. Each
// request gets the tag "tag_<n>" (one counter per router) and this part's path as its response
// path; the page answers with a POST here carrying the same tag. The reply reaches a callback,
// always on the UI thread, or a thread that waits for it.
//
// Requests and replies may come from any thread: each map has its lock, never held while a
// callback runs.
class SxRouter : public SxApiPart {
  public:
    using Callback = std::function<void(const std::string& reply)>;

    SxRouter();
    // Jobs that would run a callback later find the router gone and do nothing.
    ~SxRouter() override;

    // Fills tag and response path, keeps the callback, sends. An empty token, and nothing
    // sent, without a root.
    virtual std::string makeRequest(const RefPtr<SxApiMessage>& message, Callback callback);
    // Forgets the callback; a later reply is dropped. 1 when there was one, else 0.
    virtual size_t cancelRequest(const std::string& token);
    // Sends and waits for the reply (0 ms: without limit); false on time-out, without a root,
    // and at once on the UI thread, which is the one that delivers the reply.
    virtual bool makeRequestSync(const RefPtr<SxApiMessage>& message, std::string& reply,
                                 int timeoutMS);

    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return "router"; }

    // Runs and forgets the token's callback; an exception from it is swallowed.
    virtual void _handleReply(const std::string& token, const std::string& reply);
    virtual void _makeToken(std::string& token);

  private:
    // Tags the message for this router; false without a root.
    bool prepare(const RefPtr<SxApiMessage>& message, std::string& token);

    using SelfHolder = ZT::ResourceHolder<SxRouter>;
    RefPtr<SelfHolder> _selfHolder;

    ZT::Mutex _callbacksMutex;  // guards the callbacks and the counter
    std::map<std::string, Callback> _callbacks;
    uint32_t _tokenCounter;

    ZT::Mutex _waitMutex;  // guards the waiters and the replies
    std::map<std::string, std::shared_ptr<ZT::CondVar>> _waiters;
    std::map<std::string, std::string> _replies;
};

}  // namespace SX_2_3
