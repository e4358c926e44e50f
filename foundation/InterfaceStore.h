#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <typeinfo>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

namespace detail {
[[noreturn]] void interfaceStoreAssertFailed(const char* function, const char* expression);
}  // namespace detail

// An interface's id: the address of its type's name, which is unique per type in the process.
template <class Interface>
uint64_t InterfaceIdOf() {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(typeid(Interface).name()));
}

// One entry of the store: an interface id and, unless it is only a search key, the object.
class IInterfaceStoreItem {
  public:
    virtual ~IInterfaceStoreItem();
    virtual const uint64_t& getId() const = 0;
    // The object as an untyped pointer to the interface, or null.
    virtual void* getPtr() = 0;
};

bool operator<(const IInterfaceStoreItem& left, const IInterfaceStoreItem& right);

struct LessRefPtr {
    bool operator()(const RefPtr<IInterfaceStoreItem>& left,
                    const RefPtr<IInterfaceStoreItem>& right) const {
        return *left < *right;
    }
};

// A search key: an id without an object.
class InterfaceStoreItemId : public IInterfaceStoreItem {
  public:
    explicit InterfaceStoreItemId(uint64_t id) : _id(id) {}
    const uint64_t& getId() const override { return _id; }
    void* getPtr() override { return nullptr; }

  private:
    uint64_t _id;
};

// An entry whose object is made by the factory on the first lookup and deleted with the entry.
template <class Interface, class Implementation, class Factory>
class TInterfaceStoreItemLazy : public IInterfaceStoreItem {
  public:
    explicit TInterfaceStoreItemLazy(Factory factory)
        : _interface(nullptr), _factory(std::move(factory)), _id(InterfaceIdOf<Interface>()) {}
    ~TInterfaceStoreItemLazy() override { delete _interface; }

    const uint64_t& getId() const override { return _id; }

    // Several threads may ask at once for an object not made yet: only one calls the factory,
    // under the entry's own lock. A factory that throws leaves the entry empty, and the next
    // lookup tries again.
    void* getPtr() override {
        ScopedLock lock(_mutex);
        if (_interface == nullptr) {
            Implementation* object = _factory();  // an empty factory throws bad_function_call
            if (object == nullptr) {
                detail::interfaceStoreAssertFailed("getPtr", "_interface");
            }
            _interface = object;
        }
        return static_cast<void*>(_interface);
    }

  private:
    Interface* _interface;
    Factory _factory;
    uint64_t _id;
    Mutex _mutex;
};

class IInterfaceStore {
  public:
    virtual ~IInterfaceStore();
    // The object of the entry with this id, or null when there is none.
    virtual void* getInterface(uint64_t id) = 0;
    // Takes the entry; when the id is taken already the new entry is released and the old stays.
    virtual void registerInterface(const RefPtr<IInterfaceStoreItem>& item) = 0;
    // Removes and releases the entry, deleting its object; false when there was none.
    virtual bool unregisterInterface(uint64_t id) = 0;
};

// The process-wide registry of service objects, at most one entry per interface id. A lock keeps
// the set whole when threads register and look up at once; it is never held while a factory runs.
class InterfaceStore : public IInterfaceStore {
  public:
    InterfaceStore();
    ~InterfaceStore() override;

    void* getInterface(uint64_t id) override;
    void registerInterface(const RefPtr<IInterfaceStoreItem>& item) override;
    bool unregisterInterface(uint64_t id) override;

  private:
    Mutex _mutex;
    std::set<RefPtr<IInterfaceStoreItem>, LessRefPtr> _items;
};

// The process store, created on the first call and never deleted. At creation it registers the
// default entries that libraries above the foundation announce (see AddDefaultInterface).
IInterfaceStore& GetInterfaceStore();

// Announces a registration that every process store makes at creation; when the store exists
// already it is made at once. Libraries that sit above the foundation call it from a static
// initialiser in the file that defines their interface's key function, so that any program that
// asks for the interface also links the registration. Returns true, for use as an initialiser.
bool AddDefaultInterface(void (*registration)());

template <class Interface, class Implementation,
          class Item =
              TInterfaceStoreItemLazy<Interface, Implementation, std::function<Implementation*()>>,
          class Factory>
void RegisterInterfaceLazy(Factory factory) {
    GetInterfaceStore().registerInterface(
        RefPtr<IInterfaceStoreItem>(new Item(std::move(factory))));
}

// The implementation of an interface from the process store. Asking for an interface that no
// entry provides is a broken contract: register every interface before its first use.
template <class Interface>
Interface& GetInterface() {
    auto* interfacePtr =
        static_cast<Interface*>(GetInterfaceStore().getInterface(InterfaceIdOf<Interface>()));
    if (interfacePtr == nullptr) {
        detail::interfaceStoreAssertFailed("GetInterface", "interfacePtr");
    }
    return *interfacePtr;
}

}  // namespace ZT
