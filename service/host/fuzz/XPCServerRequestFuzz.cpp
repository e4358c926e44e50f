// Arbitrary message text as the XPC listener reads it: a request or nothing, never a crash; a
// request's content is always an object's text or empty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/host/XPCServerRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RefPtr<ZT::XPCServerRequest> request =
        ZT::XPCServerRequest::CreateFromMsg(text, "xpc://localhost");
    if (request) {
        const std::string& content = request->getContent();
        if (!content.empty() && content[0] != '{') {
            __builtin_trap();
        }
        request->getPathComponents();
    }
    return 0;
}
