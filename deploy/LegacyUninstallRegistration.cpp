/*
 * Keeps a tree of groups and their files in SQLite and turns an argument list into entries of it.
 * ScanArguments cuts the arguments into blocks; Register opens the store, begins a transaction,
 * walks each block's path from the root group, reuses or makes the last group and links the files,
 * then commits or rolls back the whole run. Items are known by row id, and an id of 0 means none
 * or failed. The uninstall choices live in memory beside the store, on items without children; a
 * group's value is worked out from them, and an observer hears of changes.
 */
#include "deploy/LegacyUninstallRegistration.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <iterator>

#include <log4cpp/Category.hh>

#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/Utils.h"

namespace ZT {

namespace {

log4cpp::Category& registryLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

// Runs at each open, hence the IF NOT EXISTS clauses. SQLite keeps foreign_keys per connection,
// and without it the cascades would not happen. Deleting a group cascades to its sub-groups and to
// their rows in item_file; each deleted link fires the trigger, which drops the file once no other
// link names it.
constexpr const char* kSchema = R"(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS items (
    id INTEGER PRIMARY KEY,
    is_group INTEGER NOT NULL DEFAULT 0,
    name TEXT,
    shortname TEXT,
    parent INTEGER REFERENCES items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS items_parent ON items(parent);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS item_file (
    item INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    PRIMARY KEY (item, file)
);
CREATE INDEX IF NOT EXISTS item_file_file ON item_file(file);
CREATE TRIGGER IF NOT EXISTS drop_orphan_files AFTER DELETE ON item_file
WHEN NOT EXISTS (SELECT 1 FROM item_file WHERE file = OLD.file)
BEGIN
    DELETE FROM files WHERE id = OLD.file;
END;
)";

// One prepared statement with bound values, finalised with the object.
class Statement {
  public:
    // A missing database or a failed prepare leaves a null statement. bind then does nothing and
    // step returns SQLITE_ERROR, so callers need to check just the result of the step.
    Statement(sqlite3* db, const char* sql) {
        if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &_statement, nullptr) != SQLITE_OK) {
            if (db != nullptr) {
                registryLog().error(std::string("legacy registry: ") + sqlite3_errmsg(db));
            }
            _statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter indexes start at 1, while result columns start at 0. SQLITE_TRANSIENT makes SQLite
    // copy the text, so a temporary string may be gone before the step.
    Statement& bind(int index, const std::string& text) {
        if (_statement != nullptr) {
            sqlite3_bind_text(_statement, index, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
        return *this;
    }
    Statement& bind(int index, int64_t value) {
        if (_statement != nullptr) {
            sqlite3_bind_int64(_statement, index, value);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return _statement != nullptr ? sqlite3_step(_statement) : SQLITE_ERROR; }
    int64_t integer(int column) { return sqlite3_column_int64(_statement, column); }
    // Copies the text because SQLite's pointer does not outlast the next step or the finalising. A
    // NULL column gives an empty string.
    std::string text(int column) {
        const unsigned char* value = sqlite3_column_text(_statement, column);
        return value != nullptr ? reinterpret_cast<const char*>(value) : std::string();
    }
    // The first column of the first row, or 0.
    int64_t scalar() { return step() == SQLITE_ROW ? integer(0) : 0; }

  private:
    sqlite3_stmt* _statement = nullptr;
};

}  // namespace

std::string ZTProductController::GetDefaultStorePath() {
    std::string folder;
    PlatformLocations::getReceiptsDir(folder);
    return folder + "/" + kStoreFileName;
}

// A failure before the root group lookup leaves _db null, and a failure there leaves _rootGroup at
// 0; IsOpen is false either way.
ZTProductController::ZTProductController(const std::string& storePath) : _storePath(storePath) {
    const std::string folder = ZTL::FileUtils::Dirname(_storePath);
    if (!ZTL::FileUtils::DirectoryExists(folder) &&
        ZTL::FileUtils::MakedirsNoFollow(folder, 0755) != 0) {
        registryLog().error("legacy registry: cannot make the folder " + folder);
        return;
    }
    // Root opens this file: never through a link planted in its place.
    struct stat status;
    // lstat examines the link itself and not its target. A file that does not exist yet passes,
    // since the open below creates it.
    if (::lstat(_storePath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        registryLog().error("legacy registry: not a regular file: " + _storePath);
        return;
    }
    if (sqlite3_open_v2(_storePath.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        registryLog().error("legacy registry: cannot open " + _storePath + ": " +
                            (_db != nullptr ? sqlite3_errmsg(_db) : "out of memory"));
        // A failed open usually still yields a handle, which carries the error text and has to be
        // closed; it is null when memory ran out.
        sqlite3_close(_db);
        _db = nullptr;
        return;
    }
    // Lets a statement wait up to 5000 ms for another connection's lock before it fails. It comes
    // before the journal mode and schema, which may need that lock themselves.
    sqlite3_busy_timeout(_db, 5000);
    if (!exec("PRAGMA journal_mode = WAL;") || !exec(kSchema)) {
        sqlite3_close(_db);
        _db = nullptr;
        return;
    }
    // The root group is the one without a parent. The lowest id wins, so repeated opens settle on
    // the same row.
    Statement find(_db,
                   "SELECT id FROM items WHERE is_group = 1 AND name = ?1 AND parent IS NULL "
                   "ORDER BY id LIMIT 1");
    _rootGroup = find.bind(1, std::string(kRootGroupName)).scalar();
    if (_rootGroup == 0) {
        Statement insert(_db, "INSERT INTO items (is_group, name) VALUES (1, ?1)");
        if (insert.bind(1, std::string(kRootGroupName)).step() == SQLITE_DONE) {
            _rootGroup = lastInsertId();
        }
    }
    if (_rootGroup == 0) {
        registryLog().error("legacy registry: no root group in " + _storePath);
    }
}

// A transaction that was not saved is dropped here, so leaving early keeps none of its changes.
ZTProductController::~ZTProductController() {
    if (_inTransaction) {
        rollback();
    }
    sqlite3_close(_db);
}

// Without a store the message stays null and the log says so; sqlite3_free accepts null.
bool ZTProductController::exec(const char* sql) {
    char* error = nullptr;
    if (_db == nullptr || sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        registryLog().error(std::string("legacy registry: ") +
                            (error != nullptr ? error : "no store"));
        sqlite3_free(error);
        return false;
    }
    return true;
}

int64_t ZTProductController::lastInsertId() {
    return sqlite3_last_insert_rowid(_db);
}

// IMMEDIATE takes the write lock at once, so a competing writer makes this call fail and not some
// insert halfway through a registration.
bool ZTProductController::begin() {
    _inTransaction = IsOpen() && exec("BEGIN IMMEDIATE;");
    return _inTransaction;
}

// Returns true when no transaction is open, and sets the modes in that case too; Register relies
// on this after a rollback.
bool ZTProductController::save() {
    bool saved = true;
    if (_inTransaction) {
        _inTransaction = false;
        saved = exec("COMMIT;");
        if (!saved) {
            // A failed commit, for example on a busy store, can leave the transaction open, and
            // the next begin would then fail.
            exec("ROLLBACK;");
        }
    }
    // The database and the two side files of WAL mode. A side file that cannot be opened, as when
    // it does not exist, is passed over and does not change the result.
    for (const char* suffix : {"", "-shm", "-wal"}) {
        const std::string path = _storePath + suffix;
        const int fd = ZTL::FileUtils::OpenNoFollow(path, O_RDONLY, 0);
        if (fd >= 0) {
            ::fchmod(fd, kStoreFileMode);
            ::close(fd);
        }
    }
    return saved;
}

void ZTProductController::rollback() {
    if (_inTransaction) {
        _inTransaction = false;
        exec("ROLLBACK;");
    }
}

// NOCASE folds ASCII letters alone: "Sorrel" finds "sorrel", but "É" does not find "é". With
// several matches the lowest id wins.
int64_t ZTProductController::subgroupForShortname(int64_t parent, const std::string& shortname) {
    Statement find(_db,
                   "SELECT id FROM items WHERE is_group = 1 AND parent = ?1 AND "
                   "shortname = ?2 COLLATE NOCASE ORDER BY id LIMIT 1");
    return find.bind(1, parent).bind(2, shortname).scalar();
}

int64_t ZTProductController::newSubgroup(int64_t parent, const std::string& name,
                                         const std::string& shortname) {
    Statement count(_db, "SELECT COUNT(*) FROM items WHERE parent = ?1");
    // With 32000 items already below the parent, the next one is refused.
    if (count.bind(1, parent).scalar() >= kMaxLinks) {
        registryLog().error("legacy registry: group " + std::to_string(parent) + " is full");
        return 0;
    }
    Statement insert(
        _db, "INSERT INTO items (is_group, name, shortname, parent) VALUES (1, ?1, ?2, ?3)");
    if (insert.bind(1, name).bind(2, shortname).bind(3, parent).step() != SQLITE_DONE) {
        return 0;
    }
    // Read before the announcement, because an observer may call back and insert a row of its own,
    // which would change the last id.
    const int64_t group = lastInsertId();
    announceUninstallValues({parent});
    return group;
}

int64_t ZTProductController::fileForPath(const std::string& path) {
    Statement find(_db, "SELECT id FROM files WHERE path = ?1");
    return find.bind(1, path).scalar();
}

// Paths are unique in the table, so inserting a known one fails and gives 0; Register asks
// fileForPath first.
int64_t ZTProductController::newFile(const std::string& path) {
    Statement insert(_db, "INSERT INTO files (path) VALUES (?1)");
    return insert.bind(1, path).step() == SQLITE_DONE ? lastInsertId() : 0;
}

bool ZTProductController::addFileObject(int64_t item, int64_t file) {
    // This check precedes the limits, so a full item still accepts a file it already holds.
    Statement present(_db, "SELECT COUNT(*) FROM item_file WHERE item = ?1 AND file = ?2");
    if (present.bind(1, item).bind(2, file).scalar() > 0) {
        return true;  // a set: adding again changes nothing
    }
    Statement itemFiles(_db, "SELECT COUNT(*) FROM item_file WHERE item = ?1");
    Statement fileItems(_db, "SELECT COUNT(*) FROM item_file WHERE file = ?1");
    // The limit holds in both directions: files per item and items per file.
    if (itemFiles.bind(1, item).scalar() >= kMaxLinks ||
        fileItems.bind(1, file).scalar() >= kMaxLinks) {
        registryLog().error("legacy registry: too many files in item " + std::to_string(item));
        return false;
    }
    Statement insert(_db, "INSERT INTO item_file (item, file) VALUES (?1, ?2)");
    return insert.bind(1, item).bind(2, file).step() == SQLITE_DONE;
}

bool ZTProductController::deleteItem(int64_t item) {
    // Has to be read before the delete, since afterwards the row that names the parent is gone.
    const int64_t parent = parentOf(item);
    Statement remove(_db, "DELETE FROM items WHERE id = ?1");
    // Deleting an unknown id also ends in SQLITE_DONE, so the method returns true for it; its
    // parent is then 0 and nothing is announced.
    if (remove.bind(1, item).step() != SQLITE_DONE) {
        return false;
    }
    // The choices of the deleted items go with them (their ids are not reused while the store
    // is open, but a value must not outlive its item).
    for (auto it = _uninstallValues.begin(); it != _uninstallValues.end();) {
        // The cascade does not report which descendants it removed, so each remembered id is
        // looked up again.
        it = exists(it->first) ? std::next(it) : _uninstallValues.erase(it);
    }
    if (parent != 0) {
        announceUninstallValues({parent});
    }
    return true;
}

bool ZTProductController::exists(int64_t item) {
    Statement find(_db, "SELECT COUNT(*) FROM items WHERE id = ?1");
    return find.bind(1, item).scalar() > 0;
}

std::vector<int64_t> ZTProductController::itemsOf(int64_t group) {
    std::vector<int64_t> items;
    Statement list(_db, "SELECT id FROM items WHERE parent = ?1 ORDER BY id");
    list.bind(1, group);
    while (list.step() == SQLITE_ROW) {
        items.push_back(list.integer(0));
    }
    return items;
}

// The root's NULL parent reads as 0, just like an unknown item, and that ends the upward walk in
// announceUninstallValues.
int64_t ZTProductController::parentOf(int64_t item) {
    Statement find(_db, "SELECT parent FROM items WHERE id = ?1");
    return find.bind(1, item).scalar();
}

int32_t ZTProductController::uninstallValue(int64_t item) {
    if (!exists(item)) {
        return 0;
    }
    const std::vector<int64_t> items = itemsOf(item);
    if (items.empty()) {
        const auto found = _uninstallValues.find(item);
        return found != _uninstallValues.end() ? found->second : 0;
    }
    // Compares the children's values, which are worked out the same way down to the items without
    // children. Values 1 and 1 give 1, 1 and 0 give -1, and a mixed child makes its group mixed as
    // well.
    const int32_t first = uninstallValue(items.front());
    for (size_t i = 1; i < items.size(); ++i) {
        if (uninstallValue(items[i]) != first) {
            return -1;
        }
    }
    return first;
}

void ZTProductController::setUninstallValue(int64_t item, int32_t value) {
    if (!exists(item)) {
        return;
    }
    std::vector<int64_t> changed;
    storeUninstallValue(item, value, changed);
    announceUninstallValues(changed);
}

// Just the items without children get an entry in the map. Children are collected before their
// parent, so setting a group G that holds A and B gives A, B, G in `changed`.
void ZTProductController::storeUninstallValue(int64_t item, int32_t value,
                                              std::vector<int64_t>& changed) {
    const std::vector<int64_t> items = itemsOf(item);
    if (items.empty()) {
        _uninstallValues[item] = value < 0 ? 1 : value;
    }
    for (const int64_t child : items) {
        storeUninstallValue(child, value, changed);
    }
    changed.push_back(item);
}

void ZTProductController::announceUninstallValues(const std::vector<int64_t>& items) {
    if (!_uninstallObserver) {
        return;
    }
    // Each item, then the groups above it; an item reached twice is told once, after the
    // deepest of the items below it.
    std::vector<int64_t> order;
    // Maps an item to its latest place in the order. When the item turns up again, the old place
    // is blanked with 0, which is no item's id since the walk stops there. For A and B in G under
    // root R, the walks give A, G, R and then B, G, R, which leaves A, B, G, R.
    std::map<int64_t, size_t> position;
    for (int64_t item : items) {
        for (; item != 0; item = parentOf(item)) {
            const auto seen = position.find(item);
            if (seen != position.end()) {
                order[seen->second] = 0;
            }
            position[item] = order.size();
            order.push_back(item);
        }
    }
    // The order is complete before the first call, so an observer that changes the tree does not
    // disturb this loop.
    for (const int64_t item : order) {
        if (item != 0) {
            _uninstallObserver(item);
        }
    }
}

// Does not go below a chosen item, because deleteItem on it takes its descendants along. If group
// G holds A with 1 and B with 0, G is mixed and A alone is listed; with both at 1, G is listed.
// The starting item itself is not tested.
std::vector<int64_t> ZTProductController::productsToUninstall(int64_t item) {
    std::vector<int64_t> chosen;
    for (const int64_t child : itemsOf(item)) {
        if (uninstallValue(child) == 1) {
            chosen.push_back(child);
        } else {
            const std::vector<int64_t> below = productsToUninstall(child);
            chosen.insert(chosen.end(), below.begin(), below.end());
        }
    }
    return chosen;
}

std::vector<std::string> ZTProductController::filesOf(int64_t item) {
    std::vector<std::string> paths;
    Statement list(_db,
                   "SELECT files.path FROM item_file JOIN files ON files.id = item_file.file "
                   "WHERE item_file.item = ?1 ORDER BY files.path");
    list.bind(1, item);
    while (list.step() == SQLITE_ROW) {
        paths.push_back(list.text(0));
    }
    return paths;
}

std::string ZTProductController::nameOf(int64_t item) {
    Statement find(_db, "SELECT name FROM items WHERE id = ?1");
    find.bind(1, item);
    return find.step() == SQLITE_ROW ? find.text(0) : std::string();
}

int64_t ZTProductController::countFiles() {
    Statement count(_db, "SELECT COUNT(*) FROM files");
    return count.scalar();
}

namespace LegacyUninstallRegistration {

std::vector<Block> ScanArguments(const std::vector<std::string>& arguments, int* skipped) {
    std::vector<Block> blocks;
    if (skipped != nullptr) {
        *skipped = 0;
    }
    size_t i = 0;
    while (i < arguments.size()) {
        if (arguments[i] != "-a") {
            ++i;
            continue;
        }
        // Both the path and the name must follow. They may begin with "-", since just emptiness
        // and number are tested.
        if (i + 2 >= arguments.size() || arguments[i + 1].empty() || arguments[i + 2].empty()) {
            if (skipped != nullptr) {
                ++*skipped;
            }
            // Steps over the "-a" alone, so a later one is still found: "-a", "", "-a", "g", "n"
            // counts one skipped and gives one block, for group g.
            i += 1;
            continue;
        }
        Block block;
        block.groupPath = ZTL::Utils::StringSplit(arguments[i + 1], '.');
        // Register takes the last element of the path, so the list must not be empty.
        if (block.groupPath.empty()) {
            block.groupPath.push_back(arguments[i + 1]);
        }
        block.displayName = arguments[i + 2];
        i += 3;
        // The rfind from position 0 tests the first character only. In "-a g.h Name /x -b /y" the
        // files are just /x: "-b" ends the block, and the outer loop passes over it and /y.
        for (; i < arguments.size() && arguments[i].rfind('-', 0) != 0; ++i) {
            block.files.push_back(arguments[i]);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

int Register(const std::vector<std::string>& arguments, const std::string& storePath) {
    int skipped = 0;
    const std::vector<Block> blocks = ScanArguments(arguments, &skipped);
    if (skipped > 0) {
        registryLog().warn("legacy registry: skipped " + std::to_string(skipped) +
                           " \"-a\" without a group path and a name");
    }
    ZTProductController controller(storePath);
    if (!controller.begin()) {
        registryLog().error("legacy registry: the store at " + storePath + " cannot be written");
        return 1;
    }
    for (const Block& block : blocks) {
        int64_t parent = controller.rootGroup();
        // Looks up all names but the last: for "a.b.c" it finds a, then b below it, and leaves c
        // to be reused or made. Groups made by earlier blocks of the same run are found too.
        for (size_t c = 0; c + 1 < block.groupPath.size() && parent != 0; ++c) {
            parent = controller.subgroupForShortname(parent, block.groupPath[c]);
        }
        if (parent == 0) {
            std::cout << "Parent group does not exist" << std::endl;
            continue;
        }
        const std::string& shortname = block.groupPath.back();
        int64_t group = controller.subgroupForShortname(parent, shortname);
        // A group that already exists keeps its stored name; the block's display name is used for
        // a new group only.
        if (group == 0) {
            group = controller.newSubgroup(parent, block.displayName, shortname);
        }
        bool recorded = group != 0;
        // Stops at the first file that cannot be recorded, which fails the whole run. Files
        // recorded earlier are reused, so running the same registration twice adds no second
        // entry.
        for (size_t f = 0; recorded && f < block.files.size(); ++f) {
            int64_t file = controller.fileForPath(block.files[f]);
            if (file == 0) {
                file = controller.newFile(block.files[f]);
            }
            recorded = file != 0 && controller.addFileObject(group, file);
        }
        if (!recorded) {
            registryLog().error("legacy registry: could not record the group " + shortname);
            controller.rollback();
            // The rollback has closed the transaction, so this commits nothing and just sets the
            // modes of the store files.
            controller.save();
            return 1;
        }
    }
    if (!controller.save()) {
        registryLog().error("legacy registry: saving " + storePath + " failed");
        return 1;
    }
    return 0;
}

}  // namespace LegacyUninstallRegistration

}  // namespace ZT
