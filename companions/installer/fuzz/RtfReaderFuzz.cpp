// Any bytes as a licence document: reading must never crash, and what it gives a text view is
// valid UTF-8 in runs that never repeat a style back to back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "companions/installer/RtfReader.h"

namespace {

bool validUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3
                                                : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string document(reinterpret_cast<const char*>(data), size);
    const auto runs = ZT::RtfReader::Read(document);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].text.empty() || !validUtf8(runs[i].text)) {
            __builtin_trap();
        }
        if (i > 0 && runs[i].bold == runs[i - 1].bold && runs[i].italic == runs[i - 1].italic) {
            __builtin_trap();
        }
    }
    return 0;
}
