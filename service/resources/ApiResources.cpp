/*
 * Turns a path of the service's tree into a newly made resource handler, or into null when the
 * path is not one of those known here. The server is passed on in the role each handler needs,
 * such as observer, RPC client or source of the port and content path. Handlers that keep a
 * pointer to it rely on the server outliving them.
 */
#include "service/resources/ApiResources.h"

#include "messaging/ServicePaths.h"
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

namespace {
namespace TesselPaths = ServicePaths::Tessel;
namespace QvoPaths = ServicePaths::Qvo;
}  // namespace

// Paths are compared whole, so "/qvo/v1/products/x" does not match "/qvo/v1/products" and gives
// null.
RefPtr<ServerResourceHandlerBase> CreateApiResource(const std::string& path,
                                                    TesselServer& server) {
    if (path == TesselPaths::SupportPackage::kPath) {
        return RefPtr<ServerResourceHandlerBase>(new SupportPackageResource());
    }
    if (path == TesselPaths::Products::kPath) {
        return RefPtr<ServerResourceHandlerBase>(new ProductResource());
    }
    if (path == QvoPaths::kProductsPath) {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::ProductResource());
    }
    if (path == QvoPaths::kKvpPath) {
        // Kept by its concrete type until the observer is added; the return converts it to the
        // base type.
        RefPtr<Plenora::KeyValueResource> resource(new Plenora::KeyValueResource());
        resource->addObserver(&server);
        return resource;
    }
    if (path == TesselPaths::System::kPath) {
        // The product name, build number and version are copied into the block now, when the
        // handler is made.
        const auto version = TesselServer::getServerVersion();
        const AppInfoBlock info(TesselServer::kProductName, TesselServer::kMilestoneCode,
                                std::to_string(TesselServer::kBuildNumber),
                                static_cast<int32_t>(version.major()),
                                static_cast<int32_t>(version.minor()),
                                static_cast<int32_t>(version.bug()));
        return RefPtr<ServerResourceHandlerBase>(new SystemResourceHandler(&server, &server, info));
    }
    if (path == TesselPaths::FileUtils::kPath) {
        return RefPtr<ServerResourceHandlerBase>(new FileUtilsResource(&server));
    }
    if (path == TesselPaths::kLaunchPath) {
        return RefPtr<ServerResourceHandlerBase>(new LauncherResource());
    }
    if (path == TesselPaths::kResourceMapPath) {
        // The port and the content path are fetched through callbacks, so the handler sees the
        // values current at the time it asks, not those at its creation.
        TesselServer* owner = &server;
        return RefPtr<ServerResourceHandlerBase>(new ResourceMapHandler(
            [owner] { return owner->getHttpPort(); },
            [owner] { return owner->getHtmlContentPath(); }));
    }
    if (path == QvoPaths::Service::kPath) {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::ServiceResource(server));
    }
    return RefPtr<ServerResourceHandlerBase>();
}

}  // namespace ZT
