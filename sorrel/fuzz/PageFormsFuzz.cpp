// The cacheBreak check and the cookie filter over arbitrary bytes: a key that passes is 1 to 20
// digits (it is pasted into a script), and the filter passes nothing its filters exclude.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/content/SxPageForms.h"
#include "sorrel/view/SxCookieFilter.h"

namespace {

void checkPageForm(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string key;
    auto found = SX_2_3::SxPageForms::FindCacheBreak("sxtp://localhost:8000/sx_api/a?" + input,
                                                     key);
    if (found == SX_2_3::SxPageForms::kCacheBreakKey) {
        checkPageForm(!key.empty() && key.size() <= 20);
        checkPageForm(key.find_first_not_of("0123456789") == std::string::npos);
    } else {
        checkPageForm(key.empty());
    }

    // Four texts split at the first three NULs.
    std::string parts[4];
    size_t part = 0;
    for (char c : input) {
        if (c == '\0' && part < 3) {
            ++part;
        } else {
            parts[part] += c;
        }
    }
    const bool passes = SX_2_3::CookiePassesFilter(parts[0], parts[1], parts[2], parts[3]);
    if (passes) {
        checkPageForm(parts[1].empty() || parts[0] == parts[1]);
        checkPageForm(parts[3].empty() || parts[2] == parts[3] ||
                      (parts[2].size() > parts[3].size() &&
                       parts[2].compare(parts[2].size() - parts[3].size() - 1, std::string::npos,
                                        "." + parts[3]) == 0));
    }
    return 0;
}
