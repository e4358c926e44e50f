// Any argument list (NUL-separated) through the legacy registry's scan: never a crash, every
// block has a path and a name, and no block file looks like an option.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deploy/LegacyUninstallRegistration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    int skipped = 0;
    size_t files = 0;
    const auto blocks = ZT::LegacyUninstallRegistration::ScanArguments(arguments, &skipped);
    for (const auto& block : blocks) {
        if (block.groupPath.empty() || block.displayName.empty()) {
            __builtin_trap();
        }
        for (const std::string& file : block.files) {
            if (!file.empty() && file[0] == '-') {
                __builtin_trap();
            }
        }
        files += block.files.size();
    }
    if (blocks.size() * 3 + files + static_cast<size_t>(skipped) > arguments.size()) {
        __builtin_trap();
    }
    return 0;
}
