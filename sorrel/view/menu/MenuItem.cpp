#include "sorrel/view/menu/MenuItem.h"

#include <mutex>
#include <set>
#include <stdexcept>

namespace ZT {

namespace {

// The identifier counter and the set of live identifiers, shared by every thread that makes or
// frees items.
struct UIDTable {
    std::mutex mutex;
    int16_t nextUID = MenuItem::kFirstUID;
    std::set<int16_t> activeUIDs;
};

UIDTable& uidTable() {
    static UIDTable* table = new UIDTable();  // outlives every static item freed at exit
    return *table;
}

int16_t following(int16_t candidate) {
    const int next = (candidate + 1) % (MenuItem::kLastUID + 1);
    return static_cast<int16_t>(next <= MenuItem::kFirstUID ? MenuItem::kFirstUID : next);
}

}  // namespace

MenuItem::MenuItem() : _uid(allocateUID()) {}

MenuItem::MenuItem(const std::string& title) : _title(title), _uid(allocateUID()) {}

MenuItem::~MenuItem() {
    releaseUID(_uid);
}

bool MenuItem::isEnabled(bool modalWindowUp) const {
    return !hasState(kMenuItemDisabled) && (!modalWindowUp || hasState(kMenuItemEnabledWhenModal));
}

size_t MenuItem::getActiveUIDCount() {
    UIDTable& table = uidTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.activeUIDs.size();
}

int16_t MenuItem::allocateUID() {
    UIDTable& table = uidTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    int16_t candidate =
        table.nextUID == kLastUID ? kFirstUID : static_cast<int16_t>(table.nextUID + 1);
    table.nextUID = candidate;
    const int16_t first = candidate;
    while (table.activeUIDs.count(candidate) != 0) {
        candidate = following(candidate);
        table.nextUID = candidate;
        // Back where the search began: every identifier is taken.
        if (candidate == first) {
            throw std::runtime_error("lastId != __nextUID");
        }
    }
    table.activeUIDs.insert(candidate);
    return candidate;
}

void MenuItem::releaseUID(int16_t uid) {
    UIDTable& table = uidTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.activeUIDs.erase(uid);
}

}  // namespace ZT
