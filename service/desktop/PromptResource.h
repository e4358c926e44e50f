#pragma once

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

// "prompt": the web client's answers to the remote dialogs (UPDATE with the answer as JSON).
class PromptResource : public ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return ServicePaths::Tessel::kPrompt; }
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;
};

}  // namespace ZT
