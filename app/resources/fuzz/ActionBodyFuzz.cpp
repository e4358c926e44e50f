// The page's bodies of "install", "update", "uninstall" and "cancel" from arbitrary bytes: reading
// never throws and never fails on a value of the wrong kind or range.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/resources/ActionResource.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Object body;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        json::Reader::Read(body, in);
    } catch (const std::exception&) {
        return 0;  // not a JSON object: the actions answer 400 before reading
    }
    ZT::ActionResource::ReadDeployBody(body, false);
    ZT::ActionResource::ReadDeployBody(body, true);
    ZT::ActionResource::ReadUninstallItem(body);
    ZT::ActionResource::CancelTaskIds(body);
    return 0;
}
