// Arbitrary text read as a package manifest: reading, writing back and reading again must not
// crash, whatever the nesting of variations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/PackageManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    PackageManifest manifest;
    if (!manifest.initWithJson(text)) {
        return 0;
    }
    json::Object written;
    manifest.populateJsonObject(written);
    PackageManifest again;
    again.initWithJsonObject(written);
    json::Object overview;
    again.populateOverview(overview);
    std::string notes;
    again.getReleaseNotesForAllLocalesAsJson(notes);
    again.getDeployedUrl(PackageRegistryStream::QA);
    return 0;
}
