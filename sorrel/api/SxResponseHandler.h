#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "sorrel/api/LocalResponseHandler.h"
#include "sorrel/api/SxFastLane.h"

namespace SX_2_3 {

class SxApiRoot;

// Sends a finished response back to the page as a message to the requester's response path
// with its tag. It reaches the API root only through the root's holder: it never keeps the root
// alive, and an answer that completes after the root is gone is dropped. Without a tag or a
// response path nothing is sent (one-way messages).
class SxResponseHandler : public ZT::LocalResponseHandler {
  public:
    using RootHolder = ZT::ResourceHolder<SxApiRoot>;

    SxResponseHandler(const RefPtr<RootHolder>& rootHolder, const std::string& requesterId,
                      const std::string& responsePath, const std::string& tag);
    ~SxResponseHandler() override;

    void sendMessage(const std::string& body) override;
    void sendError(ZT::EServerError error) override;
    // An error answer whose data is the text, when it is not empty.
    virtual void sendError(ZT::EServerError error, const std::string& text);
    virtual void sendFastlaneMessage(const SxFastLane::Entry& entry);

    const std::string& getRequesterId() const { return _requesterId; }
    const std::string& getMimeType() const { return _mimeType; }

  private:
    bool answers() const { return !_tag.empty() && !_responsePath.empty(); }
    void send(const RefPtr<class SxApiMessage>& message);
    RefPtr<class SxApiMessage> newAnswer() const;

    RefPtr<RootHolder> _rootHolder;
    std::string _requesterId;
    std::string _responsePath;
    std::string _tag;
};

}  // namespace SX_2_3
