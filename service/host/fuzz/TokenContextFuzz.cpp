// Resolves arbitrary text with flags and a dictionary taken from the input: the first byte picks
// the flags, the text up to the first line feed is "key=value,..." and the rest the template.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/host/TokenContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t newline = input.find('\n');
    const std::string entries = input.substr(0, newline);
    const std::string text =
        newline == std::string::npos ? std::string() : input.substr(newline + 1);

    RefPtr<ZT::TokenContext::Dictionary> dictionary(new ZT::TokenContext::Dictionary());
    size_t at = 0;
    while (at <= entries.size()) {
        const size_t comma = entries.find(',', at);
        const std::string entry =
            entries.substr(at, comma == std::string::npos ? comma : comma - at);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            (*dictionary)[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    ZT::TokenContext context((flags & 1) != 0);
    context.setKeepUnresolved((flags & 2) != 0);
    if ((flags & 4) != 0) {
        context.addDictionary(dictionary);
    }
    try {
        const std::string first = context.resolveText(text);
        if (context.resolve() != first) {
            __builtin_trap();  // the cache must give the same text
        }
    } catch (const ZT::KeyError&) {
    }
    return 0;
}
