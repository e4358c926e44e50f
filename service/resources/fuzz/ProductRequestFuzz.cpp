// The readers of the products resources over arbitrary requests: the first line is the URL's
// query, the rest the body. Reading never crashes and fails only with a standard exception; an
// installed path that is accepted never climbs out of its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/TesselProductData.h"
#include "service/resources/ProductRequestReaders.h"

namespace {

void checkPath(const std::string& path) {
    if (!ZT::IsAcceptableInstalledFilePath(path) || path.empty()) {
        return;
    }
    const std::string wrapped = path + "/";
    if (path[0] != '/' || wrapped.find("/../") != std::string::npos ||
        wrapped.find("/./") != std::string::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string query = input.substr(0, newline);
    const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    ZT::Url url;
    try {
        url = ZT::Url::CreateFromAbsoluteURL("ds://localhost/qvo/v1/products/a.b?" + query);
    } catch (const std::exception&) {
        return 0;
    }
    RefPtr<ZT::ServerRequest> request(
        new ZT::ServerRequest(url, ZT::eServerRequestPost, body));
    try {
        ZT::ReadProductListOptions(*request);
    } catch (const std::exception&) {
    }
    try {
        ZT::ReadIdentifierQuery(url);
    } catch (const std::exception&) {
    }

    json::Object object;
    if (!ZT::ParseJsonObject(body, object)) {
        return 0;
    }
    try {
        ZT::TesselProductData product;
        ZT::ReadProductFromBody(object, product);
        if (product.data.GetValue("identifier").empty() || product.data.GetValue("version").empty()) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    for (const std::string& path : ZT::ReadInstalledFilePaths(object)) {
        checkPath(path);
    }
    ZT::ReadReleaseQueryMembers(object);
    return 0;
}
