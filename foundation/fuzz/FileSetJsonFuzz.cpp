#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/FileSet.h"

// A file set read from any text either fails with an exception or survives a round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        ZT::FileSet set{ZT::JsonStream(in)};
        std::ostringstream out;
        set.serializeToJson(out);
        std::istringstream again(out.str());
        ZT::FileSet reread{ZT::JsonStream(again)};
        if (reread.getSize() != set.getSize()) {
            std::abort();
        }
        for (size_t i = 0; i < set.getSize(); ++i) {
            if (reread[i] != set[i]) {
                std::abort();
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
