#pragma once

#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace SX_2_3 {

class SxApiMessage;
class SxApiRoot;

// A node of the bridge API's resource tree that can also speak to the page, with messages
// addressed from its own API path.
class SxApiPart : public ZT::ServerResourceHandlerBase {
  public:
    SxApiPart();
    ~SxApiPart() override;

    // A new POST message whose path is this part's API path, asked of the root once and kept;
    // a part without a root sends with an empty path.
    virtual RefPtr<SxApiMessage> createMessageToCounterpart();

    // Set by the root when it creates or installs the part; not owned.
    void setApiRoot(SxApiRoot* root) { _apiRoot = root; }
    SxApiRoot* getApiRoot() const { return _apiRoot; }

  private:
    SxApiRoot* _apiRoot;
    ZT::Mutex _apiPathMutex;  // parts may send from several threads at once
    std::string _apiPath;
};

}  // namespace SX_2_3
