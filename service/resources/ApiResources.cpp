#include "service/resources/ApiResources.h"

#include "service/host/TesselServer.h"
#include "service/resources/ProductResource.h"
#include "service/resources/SupportPackageResource.h"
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
    if (path == "/qvo/v1/service") {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::ServiceResource(server));
    }
    return RefPtr<ServerResourceHandlerBase>();
}

}  // namespace ZT
