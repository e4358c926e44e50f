// The package service's link answer from arbitrary bytes: reading never crashes and never keeps
// more links than the answer has objects.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/catalogue/DownloadManifestPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<ZT::EphemeralLink> links;
    ZT::DownloadManifestPayloads::parseEphemeralLinks(input, links);
    if (links.size() > static_cast<size_t>(std::count(input.begin(), input.end(), '{'))) {
        std::abort();
    }
    return 0;
}
