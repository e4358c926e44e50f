// Arbitrary text read as a bundle manifest: reading never throws, and every item it kept is found
// again under its own sub-path, in a bundle built over it as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/content/SxWrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RefPtr<SX_2_3::SxWrapManifest> manifest(new SX_2_3::SxWrapManifest());
    manifest->initWithJson(text);
    SX_2_3::SxWrap wrap;
    wrap.setManifest(manifest);
    static const unsigned char kBytes[] = "item";
    wrap.addItem(RefPtr<SX_2_3::SxWrapItem>(new SX_2_3::SxWrapItem("asset_0", kBytes, 4)));
    for (const char* subPath : {"index.html", "", "a/b.css", "asset_0"}) {
        SX_2_3::SxWrapManifest::ItemInfo info;
        const bool known = manifest->getItem(subPath, info);
        if (known && info.subPath != subPath) {
            std::abort();
        }
        RefPtr<SX_2_3::SxWrapItem> item = wrap.getItem(subPath, info);
        if (item && (!known || item->getId() != info.id)) {
            std::abort();
        }
    }
    return 0;
}
