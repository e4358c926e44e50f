#include "sorrel/api/SxApiPart.h"

#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"

namespace SX_2_3 {

SxApiPart::SxApiPart() : _apiRoot(nullptr) {}

SxApiPart::~SxApiPart() = default;

RefPtr<SxApiMessage> SxApiPart::createMessageToCounterpart() {
    std::string path;
    {
        ZT::ScopedLock lock(_apiPathMutex);
        path = _apiPath;
    }
    // Asked without our lock: the root takes its tree's lock, which a dispatch may hold while a
    // handler sends through this part.
    if (path.empty() && _apiRoot != nullptr && _apiRoot->getPathForApiPart(this, path)) {
        ZT::ScopedLock lock(_apiPathMutex);
        _apiPath = path;
    }
    RefPtr<SxApiMessage> message(new SxApiMessage("POST"));
    message->setPath(path);
    return message;
}

}  // namespace SX_2_3
