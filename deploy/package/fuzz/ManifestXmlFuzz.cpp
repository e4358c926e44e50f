// Any text read as an XML package manifest, payloads included: parsing must never crash, recurse
// without bound or read outside the text, and a second parse must forget the first.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deploy/package/Package.h"
#include "deploy/package/PackageManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZT::PackageManifest manifest;
    if (!manifest.ParseManifestXML(text)) {
        return 0;
    }
    for (const auto& payload : manifest.GetPayloadEntries()) {
        payload.SupportsCurrentOS();
        payload.IsZxpFile();
        ZT::Package::HasSafePaths(payload);
    }
    ZT::PackageManifest copy(manifest);
    if (copy.GetManifestKey() != manifest.GetProductId() + "_v" + manifest.GetProductVersion() ||
        copy.GetPayloadEntries().size() != manifest.GetPayloadEntries().size()) {
        __builtin_trap();
    }
    // Parsing again into the same object starts from nothing.
    if (manifest.ParseManifestXML(
            "<ztmanifest version=\"1\" product=\"p\" productversion=\"1\"/>") &&
        (!manifest.GetPayloadEntries().empty() || !manifest.GetProductData().empty())) {
        __builtin_trap();
    }
    return 0;
}
