#include "service/resources/ApiResources.h"

#include "model/Version.h"
#include "service/host/TesselServer.h"
#include "service/resources/AppInfoBlock.h"
#include "service/resources/FileUtilsResource.h"
#include "service/resources/LauncherResource.h"
#include "service/resources/ProductResource.h"
#include "service/resources/ResourceMapHandler.h"
#include "service/resources/SupportPackageResource.h"
#include "service/resources/SystemResourceHandler.h"
#include "service/resources/qvo/KeyValueResource.h"
#include "service/resources/qvo/ProductResource.h"
#include "service/resources/qvo/ServiceResource.h"

namespace ZT {

RefPtr<ServerResourceHandlerBase> CreateApiResource(const std::string& path,
                                                    TesselServer& server) {
    if (path == "/tessel/v1/supportpackage") {
        return RefPtr<ServerResourceHandlerBase>(new SupportPackageResource());
    }
    if (path == "/tessel/v1/products") {
        return RefPtr<ServerResourceHandlerBase>(new ProductResource());
    }
    if (path == "/qvo/v1/products") {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::ProductResource());
    }
    if (path == "/qvo/v1/kvp") {
        RefPtr<Plenora::KeyValueResource> resource(new Plenora::KeyValueResource());
        resource->addObserver(&server);
        return resource;
    }
    if (path == "/tessel/v1/system") {
        const auto version = TesselServer::getServerVersion();
        const AppInfoBlock info(TesselServer::kProductName, TesselServer::kMilestoneCode,
                                std::to_string(TesselServer::kBuildNumber),
                                static_cast<int32_t>(version.major()),
                                static_cast<int32_t>(version.minor()),
                                static_cast<int32_t>(version.bug()));
        return RefPtr<ServerResourceHandlerBase>(new SystemResourceHandler(&server, &server, info));
    }
    if (path == "/tessel/v1/fileUtils") {
        return RefPtr<ServerResourceHandlerBase>(new FileUtilsResource(&server));
    }
    if (path == "/tessel/v1/launch") {
        return RefPtr<ServerResourceHandlerBase>(new LauncherResource());
    }
    if (path == "/tessel/v1/resourcemap") {
        TesselServer* owner = &server;
        return RefPtr<ServerResourceHandlerBase>(new ResourceMapHandler(
            [owner] { return owner->getHttpPort(); },
            [owner] { return owner->getHtmlContentPath(); }));
    }
    if (path == "/qvo/v1/service") {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::ServiceResource(server));
    }
    return RefPtr<ServerResourceHandlerBase>();
}

}  // namespace ZT
