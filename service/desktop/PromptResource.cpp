/*
 * Hands the JSON of an update request to the RemoteDialogs singleton, or answers kBadRequest when
 * the content cannot be read as JSON.
 */
#include "service/desktop/PromptResource.h"

#include "foundation/json/Elements.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/RemoteDialogs.h"

namespace ZT {

int16_t PromptResource::handleUpdateRequest(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    RemoteDialogs::getInstance().answerPrompt(content);
    return 0;
}

}  // namespace ZT
