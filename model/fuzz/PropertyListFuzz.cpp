// Any text read as a property list, and as the bundle information of an application: reading
// must never crash or recurse without bound, and every value found must be one of the plist
// kinds, with dictionaries and arrays only where their elements were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/PropertyList.h"

namespace {

size_t walk(const ZTL::PlistValue& value, int depth) {
    if (depth > ZTL::PropertyList::kMaxNestingDepth || value.type == ZTL::PlistValue::Type::none) {
        __builtin_trap();
    }
    size_t count = 1;
    for (const auto& item : value.items) {
        count += walk(item, depth + 1);
    }
    for (const auto& entry : value.entries) {
        count += walk(entry.second, depth + 1);
    }
    if ((!value.items.empty() && value.type != ZTL::PlistValue::Type::array) ||
        (!value.entries.empty() && value.type != ZTL::PlistValue::Type::dict)) {
        __builtin_trap();
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZTL::PlistValue root;
    if (!ZTL::PropertyList::Parse(text, root)) {
        return 0;
    }
    walk(root, 0);
    // The information dictionary is kept as JSON text.
    json::UnknownElement details;
    if (ZTL::PropertyList::ToJson(root, details)) {
        json::Writer::ToString(details);
    }
    // The lookups the host detection makes.
    root.stringValue("CFBundleShortVersionString");
    for (const auto& entry : root.entries) {
        entry.second.stringValue("PluginInstallPath");
    }
    return 0;
}
