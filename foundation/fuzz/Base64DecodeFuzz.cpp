#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Base64.h"

// Any text decodes without failing, and what it decodes to survives a round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = ZT::Base64::decode(text);
    if (ZT::Base64::decode(ZT::Base64::encode(bytes)) != bytes) {
        std::abort();
    }
    return 0;
}
