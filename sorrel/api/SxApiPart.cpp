#include "sorrel/api/SxApiPart.h"

#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"

namespace SX_2_3 {

SxApiPart::SxApiPart() : _apiRoot(nullptr) {}

SxApiPart::~SxApiPart() = default;

RefPtr<SxApiMessage> SxApiPart::createMessageToCounterpart() {
    if (_apiPath.empty() && _apiRoot != nullptr) {
        _apiRoot->getPathForApiPart(this, _apiPath);
    }
    RefPtr<SxApiMessage> message(new SxApiMessage("POST"));
    message->setPath(_apiPath);
    return message;
}

}  // namespace SX_2_3
