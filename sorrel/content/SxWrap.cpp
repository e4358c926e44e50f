/*
 * Resolves a page's sub-path to bytes in two steps: the manifest maps the sub-path to an entry,
 * and the entry's identifier then finds the item in the bundle's own map. BuildWrap fills both
 * sides, the manifest from JSON and the items from parallel arrays. The two meet only through
 * identifiers, so a manifest text must name its items by their index in those arrays.
 */
#include "sorrel/content/SxWrap.h"

#include <exception>

#include "foundation/json/Elements.h"

namespace SX_2_3 {

namespace {

// The member as text; false when it is missing or not a text.
bool readManifestText(const json::Object& object, const char* name, std::string& out) {
    const json::Object::const_iterator member = object.Find(name);
    if (member == object.End()) {
        return false;
    }
    try {
        // The conversion throws when the member holds another type, before out is assigned, so out
        // keeps its earlier text whenever this returns false.
        const json::String& text = member->element;
        out = text.Value();
        return true;
    } catch (const json::Exception&) {
        return false;
    }
}

}  // namespace

SxWrapItem::SxWrapItem(const std::string& id, const unsigned char* content, uint64_t contentLength)
    : _id(id), _content(content), _contentLength(contentLength) {}

SxWrapItem::~SxWrapItem() = default;

SxWrapManifest::ItemInfo::ItemInfo(const std::string& idIn, const std::string& originalPathIn,
                                   const std::string& subPathIn, const std::string& mimeTypeIn)
    : id(idIn), originalPath(originalPathIn), subPath(subPathIn), mimeType(mimeTypeIn) {}

SxWrapManifest::ItemInfo::~ItemInfo() = default;

bool SxWrapManifest::ItemInfo::initWithJsonObject(const json::Object& object) {
    if (!readManifestText(object, "id", id) || !readManifestText(object, "subPath", subPath) ||
        !readManifestText(object, "mimeType", mimeType)) {
        return false;
    }
    // The result is ignored on purpose: without this member the path stays as it was, empty for a
    // new ItemInfo, and the item can still be served from its compiled bytes.
    readManifestText(object, "originalPath", originalPath);
    return true;
}

SxWrapManifest::~SxWrapManifest() = default;

bool SxWrapManifest::initWithJsonObject(const json::Object& object) {
    try {
        const json::Object& identity = object["identity"];
        std::string kind;
        if (!readManifestText(identity, "kind", kind) || kind != kManifestKind) {
            return false;
        }
        readManifestText(identity, "name", _name);
        const json::Object& properties = object["properties"];
        readManifestText(properties, "fileRoot", _fileRoot);
        // A second load replaces the entries instead of merging them. This runs before "items" is
        // read, so a manifest lacking that member returns false with no entries left.
        _items.clear();
        const json::Array& items = object["items"];
        for (const json::UnknownElement& element : items) {
            // A new object for each element, so an optional path missing here cannot be inherited
            // from the item before.
            ItemInfo info;
            if (!info.initWithJsonObject(element)) {
                return false;
            }
            addItem(info);
        }
        return true;
    } catch (const std::exception&) {
        return false;  // a required member missing or of another type
    }
}

void SxWrapManifest::addItem(const ItemInfo& info) {
    // Keyed by the entry's own sub-path, so the last duplicate wins: "a.html" listed as asset_0
    // and then as asset_3 leaves one entry, with asset_3.
    ItemInfo& slot = _items[info.subPath];
    slot.id = info.id;
    slot.originalPath = info.originalPath;
    slot.subPath = info.subPath;
    slot.mimeType = info.mimeType;
}

bool SxWrapManifest::getItem(const std::string& subPath, ItemInfo& info) const {
    const ItemInfo* found = findItem(subPath);
    if (found == nullptr) {
        return false;
    }
    info.id = found->id;
    info.originalPath = found->originalPath;
    info.subPath = found->subPath;
    info.mimeType = found->mimeType;
    return true;
}

const SxWrapManifest::ItemInfo* SxWrapManifest::findItem(const std::string& subPath) const {
    const auto found = _items.find(subPath);
    return found != _items.end() ? &found->second : nullptr;
}

SxWrap::~SxWrap() = default;

void SxWrap::addItem(const RefPtr<SxWrapItem>& item) {
    if (item) {
        _items[item->getId()] = item;
    }
}

RefPtr<SxWrapItem> SxWrap::getItem(const std::string& subPath,
                                   SxWrapManifest::ItemInfo& info) const {
    info.id.clear();
    info.originalPath.clear();
    info.subPath.clear();
    info.mimeType.clear();
    const SxWrapManifest::ItemInfo* found = nullptr;
    RefPtr<SxWrapItem> item = findItem(subPath, found);
    if (found != nullptr) {
        info.id = found->id;
        info.originalPath = found->originalPath;
        info.subPath = found->subPath;
        info.mimeType = found->mimeType;
    }
    return item;
}

RefPtr<SxWrapItem> SxWrap::findItem(const std::string& subPath,
                                    const SxWrapManifest::ItemInfo*& info) const {
    // Both kinds of miss return an empty handle, and info tells them apart: null when there is no
    // manifest or no such sub-path, the entry when only the item is absent.
    info = _manifest ? _manifest->findItem(subPath) : nullptr;
    if (info != nullptr) {
        const auto found = _items.find(info->id);
        if (found != _items.end()) {
            return found->second;
        }
    }
    return RefPtr<SxWrapItem>();
}

SxWrapFactory::~SxWrapFactory() = default;

RefPtr<SxWrap> SxWrapFactory::createSxWrap() {
    return RefPtr<SxWrap>(new SxWrap());
}

RefPtr<SxWrap> SxWrapFactory::BuildWrap(const char* manifestText, size_t itemCount,
                                        const unsigned char* const* bytes,
                                        const uint64_t* lengths) {
    RefPtr<SxWrap> wrap(new SxWrap());
    RefPtr<SxWrapManifest> manifest(new SxWrapManifest());
    manifest->initWithJson(manifestText);
    wrap->setManifest(manifest);
    for (size_t i = 0; i < itemCount; ++i) {
        // With itemCount 2 the identifiers are asset_0 and asset_1, so a manifest entry naming
        // asset_1 leads to bytes[1]. The item keeps the pointer, so the bytes must outlive the
        // bundle, while the two arrays are read only during this call.
        wrap->addItem(RefPtr<SxWrapItem>(
            new SxWrapItem(kItemIdPrefix + std::to_string(i), bytes[i], lengths[i])));
    }
    return wrap;
}

}  // namespace SX_2_3
