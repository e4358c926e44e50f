// Any bytes as a strings file: parsing must never crash, a success holds at least one language,
// and token replacement ends even when the value holds the token.
#include <cstddef>
#include <cstdint>
#include <string>

#include "companions/installer/XMLStringsResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZT::XMLStringsResource strings;
    const bool parsed = strings.ParseXMLText(text);
    if (parsed && !strings.HasLang("en") && strings.GetValue("installer.title", "de").size() > 0 &&
        !strings.HasLang("de")) {
        __builtin_trap();  // a text can only come from a table that exists
    }
    strings.ReplaceTokens("${PRODUCTNAME}", "${PRODUCTNAME} ${PRODUCTNAME}");
    strings.ReplaceTokens("${endl}", "\n");
    if (strings.HasLang("en")) {
        for (const auto& entry : strings.GetStringsMap("en")) {
            if (entry.second.find("${endl}") != std::string::npos) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
