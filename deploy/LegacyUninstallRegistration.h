#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace ZT {

// The legacy uninstall registry: a tree of named groups below one root group, addressed by
// dot-separated short names, whose groups own installed files. A file may belong to several
// groups; deleting a group deletes its sub-groups, and a file that no group holds any more goes
// with its last link.
//
// The store is an unkeyed SQLite file ("items", "files", "item_file") in WAL mode; a trigger drops
// orphan files. Values are always bound. Used from one thread at a time.
class ZTProductController {
  public:
    static constexpr const char* kStoreFileName = "ZTInstallManifestv1.db";
    static constexpr const char* kRootGroupName = "com.tarnby.rootgroup";
    // Readable by everyone, writable by root and its group only.
    static constexpr unsigned kStoreFileMode = 0774;
    // The most items a group holds and the most files an item holds.
    static constexpr int64_t kMaxLinks = 32000;

    // <receipts folder>/ZTInstallManifestv1.db
    static std::string GetDefaultStorePath();

    // Opens or creates the store and finds or creates the root group; IsOpen tells whether that
    // worked (every later call fails when it did not).
    explicit ZTProductController(const std::string& storePath = GetDefaultStorePath());
    ~ZTProductController();
    ZTProductController(const ZTProductController&) = delete;
    ZTProductController& operator=(const ZTProductController&) = delete;

    bool IsOpen() const { return _db != nullptr && _rootGroup != 0; }
    int64_t rootGroup() const { return _rootGroup; }

    // A transaction around one registration.
    bool begin();
    // Commits and sets the store files' modes; false when the commit failed (rolled back).
    bool save();
    void rollback();

    // The child group of `parent` whose short name equals `shortname` in any letter case; 0 when
    // there is none. Wildcards are plain characters.
    int64_t subgroupForShortname(int64_t parent, const std::string& shortname);
    // A new group below `parent`; 0 on failure (the parent full included).
    int64_t newSubgroup(int64_t parent, const std::string& name, const std::string& shortname);
    // The file with this path, or 0.
    int64_t fileForPath(const std::string& path);
    int64_t newFile(const std::string& path);
    // Links the file to the item once; false on failure or when the item is full.
    bool addFileObject(int64_t item, int64_t file);
    // Deletes the item with its sub-groups (and the files no other item holds).
    bool deleteItem(int64_t item);

    // The uninstall choice of an uninstaller's tree, kept in memory only (never stored): 0 off,
    // 1 on, -1 mixed. An item with items has its items' common value (-1 when they differ); an
    // item without has its own (0 until set); an item that no longer exists has 0.
    int32_t uninstallValue(int64_t item);
    // On an item with items, sets every item below it; on one without, stores the value (a
    // negative one stores 1: a mixed box turns on when clicked).
    void setUninstallValue(int64_t item, int32_t value);
    // A new list of the chosen items below `item`: each item whose value is 1, else the chosen
    // ones below it, in store order.
    std::vector<int64_t> productsToUninstall(int64_t item);
    // Called, deepest first and once each, with every item whose uninstall value may have
    // changed: the items set, and every group above them. Adding or deleting an item announces
    // the groups above it.
    using UninstallValueObserver = std::function<void(int64_t item)>;
    void setUninstallValueObserver(UninstallValueObserver observer) {
        _uninstallObserver = std::move(observer);
    }

    // The items of a group, in store order.
    std::vector<int64_t> itemsOf(int64_t group);
    // The group that holds the item, or 0.
    int64_t parentOf(int64_t item);

    // For tests and listings.
    std::vector<std::string> filesOf(int64_t item);
    std::string nameOf(int64_t item);
    int64_t countFiles();

  private:
    bool exec(const char* sql);
    int64_t lastInsertId();
    bool exists(int64_t item);
    // Stores the value on every item without items below `item` (or on it), collecting them.
    void storeUninstallValue(int64_t item, int32_t value, std::vector<int64_t>& changed);
    // Tells the observer about the items and every group above them, deepest first.
    void announceUninstallValues(const std::vector<int64_t>& items);

    std::string _storePath;
    sqlite3* _db = nullptr;
    int64_t _rootGroup = 0;
    bool _inTransaction = false;
    std::map<int64_t, int32_t> _uninstallValues;
    UninstallValueObserver _uninstallObserver;
};

namespace LegacyUninstallRegistration {

// One "-a <group path> <display name> [file ...]" block of a registration.
struct Block {
    std::vector<std::string> groupPath;  // the short names, split at "."
    std::string displayName;
    std::vector<std::string> files;
};

// The blocks of an argument list: an argument other than "-a" is skipped; a block's files run up
// to the end or to an argument that starts with "-". An "-a" lacking its path or name (or with
// an empty one) is skipped, and counted in `skipped`.
std::vector<Block> ScanArguments(const std::vector<std::string>& arguments, int* skipped = nullptr);

// Records the groups and files of the arguments in the store, all in one transaction. A block
// whose parent group is unknown is skipped with the line "Parent group does not exist". 0, or 1
// when the store failed or a group or file was over its limit (then nothing is recorded).
int Register(const std::vector<std::string>& arguments,
             const std::string& storePath = ZTProductController::GetDefaultStorePath());

}  // namespace LegacyUninstallRegistration

}  // namespace ZT
