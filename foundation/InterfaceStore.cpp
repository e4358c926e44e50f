#include "foundation/InterfaceStore.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ZT {

namespace detail {
void interfaceStoreAssertFailed(const char* function, const char* expression) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s.\n", expression, function,
                 __FILE__);
    std::abort();
}
}  // namespace detail

IInterfaceStoreItem::~IInterfaceStoreItem() = default;

bool operator<(const IInterfaceStoreItem& left, const IInterfaceStoreItem& right) {
    return left.getId() < right.getId();
}

IInterfaceStore::~IInterfaceStore() = default;

InterfaceStore::InterfaceStore() = default;
InterfaceStore::~InterfaceStore() = default;

void* InterfaceStore::getInterface(uint64_t id) {
    RefPtr<IInterfaceStoreItem> item;
    {
        ScopedLock lock(_mutex);
        auto found = _items.find(RefPtr<IInterfaceStoreItem>(new InterfaceStoreItemId(id)));
        if (found == _items.end()) {
            return nullptr;
        }
        item = *found;
    }
    // Outside the lock: a lazy entry may run its factory, which may itself use the store.
    return item->getPtr();
}

void InterfaceStore::registerInterface(const RefPtr<IInterfaceStoreItem>& item) {
    RefPtr<IInterfaceStoreItem> held(item);
    ScopedLock lock(_mutex);
    _items.insert(held);  // a taken id keeps its entry; the caller's handle releases the new one
}

bool InterfaceStore::unregisterInterface(uint64_t id) {
    RefPtr<IInterfaceStoreItem> removed;
    {
        ScopedLock lock(_mutex);
        auto found = _items.find(RefPtr<IInterfaceStoreItem>(new InterfaceStoreItemId(id)));
        if (found == _items.end()) {
            return false;
        }
        removed = *found;
        _items.erase(found);
    }
    // The entry, and with it the object, is deleted here, outside the lock.
    return true;
}

namespace {

// The store and the registrations announced for it. The mutex is recursive because a default
// registration asks for the store while the store is being created.
struct Defaults {
    Mutex mutex;
    std::vector<void (*)()> registrations;
    IInterfaceStore* store = nullptr;
};

// Built on first use so that static initialisers in any order may announce registrations.
Defaults& defaults() {
    static Defaults* instance = new Defaults;
    return *instance;
}

// The store once its default entries are in: other threads see it only then.
std::atomic<IInterfaceStore*> publishedStore{nullptr};

}  // namespace

IInterfaceStore& GetInterfaceStore() {
    if (IInterfaceStore* store = publishedStore.load(std::memory_order_acquire)) {
        return *store;
    }
    Defaults& state = defaults();
    // Held through the default registrations, a one-off at start-up: a second thread waits
    // for the complete store rather than finding an entry missing.
    ScopedLock lock(state.mutex);
    if (state.store == nullptr) {
        state.store = new InterfaceStore;
        for (size_t i = 0; i < state.registrations.size(); ++i) {
            state.registrations[i]();
        }
        publishedStore.store(state.store, std::memory_order_release);
    }
    return *state.store;
}

bool AddDefaultInterface(void (*registration)()) {
    Defaults& state = defaults();
    ScopedLock lock(state.mutex);
    state.registrations.push_back(registration);
    if (state.store != nullptr) {
        registration();
    }
    return true;
}

}  // namespace ZT
