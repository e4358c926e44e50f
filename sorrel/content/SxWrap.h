#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"

namespace SX_2_3 {

// One file of an asset bundle: bytes in the program's constant data, never owned or freed.
class SxWrapItem {
  public:
    SxWrapItem() = default;
    SxWrapItem(const std::string& id, const unsigned char* content, uint64_t contentLength);
    virtual ~SxWrapItem();

    virtual const std::string& getId() const { return _id; }
    virtual const unsigned char* getContent() const { return _content; }
    virtual uint64_t getContentLength() const { return _contentLength; }

  private:
    std::string _id;
    const unsigned char* _content = nullptr;
    uint64_t _contentLength = 0;
};

// What a bundle holds under which page path, read from the bundle's JSON manifest.
class SxWrapManifest : public Deserializable {
  public:
    static constexpr const char* kManifestKind = "SxWrapManifest";

    // One item of the manifest.
    class ItemInfo : public Deserializable {
      public:
        ItemInfo() = default;
        ItemInfo(const std::string& id, const std::string& originalPath, const std::string& subPath,
                 const std::string& mimeType);
        ~ItemInfo() override;
        // "id", "subPath" and "mimeType" are required texts, "originalPath" an optional one.
        bool initWithJsonObject(const json::Object& object) override;

        std::string id;
        std::string originalPath;  // the item's source file on the machine that built it
        std::string subPath;       // relative, "/" between folders
        std::string mimeType;
    };

    ~SxWrapManifest() override;
    // False when "kind" is not "SxWrapManifest" (nothing changes then), when a required member is
    // missing or of another type, or at the first item that cannot be read (the ones before stay).
    bool initWithJsonObject(const json::Object& object) override;
    virtual void setManifestName(const std::string& name) { _name = name; }
    virtual const std::string& getManifestName() const { return _name; }
    virtual void setOriginalFileRoot(const std::string& root) { _fileRoot = root; }
    virtual const std::string& getOriginalFileRoot() const { return _fileRoot; }
    // Adds the item, or replaces the texts of the one of the same sub-path.
    virtual void addItem(const ItemInfo& info);
    // Exact, case-sensitive; false (info untouched) when the sub-path is unknown.
    virtual bool getItem(const std::string& subPath, ItemInfo& info) const;
    // The same look-up without a copy: the manifest's own entry, valid while the manifest is
    // unchanged; nullptr when the sub-path is unknown.
    virtual const ItemInfo* findItem(const std::string& subPath) const;

    size_t getItemCount() const { return _items.size(); }

  private:
    // Looked up for every request of the page; never walked in order.
    std::unordered_map<std::string, ItemInfo> _items;
    std::string _name;
    std::string _fileRoot;
};

// An asset bundle: its manifest and its items by identifier. Built once, then only read, so
// lookups from any thread take no lock.
class SxWrap {
  public:
    SxWrap() = default;
    virtual ~SxWrap();
    SxWrap(const SxWrap&) = delete;
    SxWrap& operator=(const SxWrap&) = delete;

    virtual void setManifest(const RefPtr<SxWrapManifest>& manifest) { _manifest = manifest; }
    virtual const RefPtr<SxWrapManifest>& getManifest() const { return _manifest; }
    // Serving the build machine's source files in place of the items is for development only.
    virtual void setServeOriginalFiles(bool serve) { _serveOriginalFiles = serve; }
    virtual bool getServeOriginalFiles() const { return _serveOriginalFiles; }
    // Replaces an item of the same identifier; an empty handle is ignored.
    virtual void addItem(const RefPtr<SxWrapItem>& item);
    // The item under the sub-path, or an empty handle. Info is emptied first, then filled from
    // the manifest when it knows the sub-path (even if no item has its identifier).
    virtual RefPtr<SxWrapItem> getItem(const std::string& subPath,
                                       SxWrapManifest::ItemInfo& info) const;
    // The same without copying the info: `info` points at the manifest's entry (nullptr when
    // the manifest does not know the sub-path), valid while the manifest is unchanged.
    virtual RefPtr<SxWrapItem> findItem(const std::string& subPath,
                                        const SxWrapManifest::ItemInfo*& info) const;

    size_t getItemCount() const { return _items.size(); }

  private:
    RefPtr<SxWrapManifest> _manifest;
    std::unordered_map<std::string, RefPtr<SxWrapItem>> _items;  // never walked in order
    bool _serveOriginalFiles = false;
};

// Builds a bundle. Generated subclasses return theirs; the base returns an empty one.
class SxWrapFactory {
  public:
    // Identifier of the item at an index of a generated bundle.
    static constexpr const char* kItemIdPrefix = "asset_";

    SxWrapFactory() = default;
    virtual ~SxWrapFactory();
    virtual RefPtr<SxWrap> createSxWrap();

  protected:
    // What a generated factory does: the manifest from its text (a text that is rejected leaves
    // an empty manifest), then item i as "asset_<i>" over bytes[i] and lengths[i].
    static RefPtr<SxWrap> BuildWrap(const char* manifestText, size_t itemCount,
                                    const unsigned char* const* bytes, const uint64_t* lengths);
};

}  // namespace SX_2_3
