#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/MountTable.h"

// Mount points and labels are chosen by whoever mounts or formats a disk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ZT::MountEntry> entries;
    ZT::MountTable::Parse(text, entries);
    for (const auto& entry : entries) {
        (void)entry.isReadOnly();
    }
    return 0;
}
