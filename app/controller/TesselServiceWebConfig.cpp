#include "app/controller/TesselServiceWebConfig.h"

#include "messaging/client/ProductAPI.h"

namespace ZT {

void TesselServiceWebConfig::initWithSessionInfo(const ZTL::SessionInfo& info) {
    serviceVariation = info.serviceVariation;
    authToken = info.authToken;
    urlIdP = info.webSettings.urlIdP;
    urlStore = info.webSettings.urlStore;
    urlProfile = info.webSettings.urlProfile;
    o2ClientId = info.webSettings.o2ClientId;
    o2ClientSec = info.webSettings.o2ClientSec;
}

}  // namespace ZT
