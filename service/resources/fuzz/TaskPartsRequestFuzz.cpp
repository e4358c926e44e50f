// The body readers of the products resource's task parts over arbitrary JSON: the cancel ids,
// the download members, the uninstall and deployment requests and the product of "remove" and
// "mark_uninstalled". Reading never crashes and fails only with a standard exception; the
// readers keep their promises on what they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "service/catalogue/TesselProductData.h"
#include "service/resources/ProductRequestReaders.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/UninstallRequest.h"

namespace {

void readCancelIds(const json::Object& body) {
    std::set<int64_t> ids;
    if (ZT::ReadCancelTaskIds(body, ids)) {
        // One "taskId" and at most the limit of "taskIds".
        if (ids.size() > ZT::kMaxCancelTaskIds + 1) {
            std::abort();
        }
    } else if (!ids.empty()) {
        std::abort();  // a refused list leaves nothing behind
    }
}

void readDownload(const json::Object& body) {
    try {
        const ZT::DownloadMembers members = ZT::ReadDownloadMembers(body);
        if (!members.sessionRead && (!members.packageIdentifier.empty() ||
                                     members.eventStreamRequestId != 0)) {
            std::abort();  // nothing else is read from a body whose session does not read
        }
    } catch (const std::exception&) {
    }
}

void readModels(const json::Object& body) {
    try {
        ZT::UninstallRequest uninstall;
        if (uninstall.initWithJsonObject(body) && uninstall.getIdentifier().empty()) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    try {
        ZT::DeploymentRequest deployment;
        deployment.initWithJsonObject(body);
    } catch (const std::exception&) {
    }
}

void readProduct(const json::Object& body) {
    try {
        ZT::TesselProductData product;
        ZT::ReadProductFromBody(body, product);
        if (product.data.GetValue("identifier").empty() || product.data.GetValue("version").empty()) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    json::Object body;
    if (!ZT::ParseJsonObject(input, body)) {
        return 0;
    }
    readCancelIds(body);
    readDownload(body);
    readModels(body);
    readProduct(body);
    return 0;
}
