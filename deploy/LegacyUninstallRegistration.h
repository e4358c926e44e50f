#pragma once

#include <cstdint>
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

    bool IsOpen() const { return db_ != nullptr && rootGroup_ != 0; }
    int64_t rootGroup() const { return rootGroup_; }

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

    // For tests and listings.
    std::vector<std::string> filesOf(int64_t item);
    std::string nameOf(int64_t item);
    int64_t countFiles();

  private:
    bool exec(const char* sql);
    int64_t lastInsertId();

    std::string storePath_;
    sqlite3* db_ = nullptr;
    int64_t rootGroup_ = 0;
    bool inTransaction_ = false;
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
