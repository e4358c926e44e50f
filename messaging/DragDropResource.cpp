/*
 * Keeps the latest list of dragged paths and answers GET requests with it, a mutex standing
 * between the setter and the reader.
 */
#include "messaging/DragDropResource.h"

#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"

namespace ZT {

void DragDropResource::setLastDraggedPaths(const std::vector<std::string>& paths) {
    ScopedLock lock(_pathsMutex);
    _paths = paths;
}

int16_t DragDropResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    json::Array paths;
    {
        // Held only for the copy, so building and sending the reply does not block
        // setLastDraggedPaths.
        ScopedLock lock(_pathsMutex);
        for (const std::string& path : _paths) {
            paths.Insert(json::String(path));
        }
    }
    if (request->getMessageWriter()) {
        SerializableJsonObject reply;
        reply["filePaths"] = paths;
        request->respond(reply);
    }
    return 0;
}

}  // namespace ZT
