#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ZT {
namespace detail {
[[noreturn]] void refPtrAssertFailed(const char* function, const char* file, int line,
                                     const char* expression);
// A counter set to 1, and its release: handles are made and dropped on different threads, so
// the counters come from a recycling pool rather than straight from the system allocator.
int32_t* newRefCount();
void deleteRefCount(int32_t* count) noexcept;
}  // namespace detail
}  // namespace ZT

// A counted handle that is not intrusive: the count lives in a separately allocated 32-bit
// counter shared by every handle of one object. Every handle, an empty one included, owns a
// counter, so release never has to test for a missing one. The last release frees the counter
// first, then deletes the object.
template <class T>
class RefPtr {
public:
    RefPtr() : _ptrNumReferences(ZT::detail::newRefCount()), _object(nullptr) {}

    // Takes ownership of a freshly created object; make exactly one handle per raw pointer.
    RefPtr(T* object) : _ptrNumReferences(ZT::detail::newRefCount()), _object(object) {}  // NOLINT

    RefPtr(const RefPtr& other) : _ptrNumReferences(other._ptrNumReferences), _object(other._object) {
        increment(_ptrNumReferences);
    }

    template <class U>
    RefPtr(const RefPtr<U>& other)  // NOLINT: converting copy, as from derived to base
        : _ptrNumReferences(other._ptrNumReferences), _object(other._object) {
        increment(_ptrNumReferences);
    }

    ~RefPtr() { release(_ptrNumReferences, _object); }

    RefPtr& operator=(const RefPtr& other) { return assign(other._ptrNumReferences, other._object); }

    template <class U>
    RefPtr& operator=(const RefPtr<U>& other) {
        return assign(other._ptrNumReferences, other._object);
    }

    // Releases the current reference and leaves the handle empty with a counter of its own.
    void reset() {
        int32_t* oldCount = _ptrNumReferences;
        T* oldObject = _object;
        _ptrNumReferences = ZT::detail::newRefCount();
        _object = nullptr;
        release(oldCount, oldObject);
    }

    T* operator->() const {
        if (_object == nullptr) {
            ZT::detail::refPtrAssertFailed("operator->", __FILE__, __LINE__, "_object != NULL");
        }
        return _object;
    }

    T& operator*() const {
        if (_object == nullptr) {
            ZT::detail::refPtrAssertFailed("operator*", __FILE__, __LINE__, "_object != NULL");
        }
        return *_object;
    }

    // Raw access without the check; test for null where an empty handle is legal.
    T* get() const { return _object; }
    bool isNull() const { return _object == nullptr; }
    explicit operator bool() const { return _object != nullptr; }

    // The number of handles sharing the object (for diagnostics and tests).
    int32_t useCount() const { return __atomic_load_n(_ptrNumReferences, __ATOMIC_SEQ_CST); }

    template <class U>
    bool operator==(const RefPtr<U>& other) const { return _object == other.get(); }
    template <class U>
    bool operator!=(const RefPtr<U>& other) const { return _object != other.get(); }

private:
    template <class U>
    friend class RefPtr;

    static void increment(int32_t* count) { __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST); }

    static void release(int32_t* count, T* object) {
        // Deleting an incomplete type skips its destructor; make that a compile error.
        static_assert(sizeof(T) > 0, "RefPtr<T> released where T is incomplete");
        if (__atomic_sub_fetch(count, 1, __ATOMIC_SEQ_CST) == 0) {
            ZT::detail::deleteRefCount(count);
            delete object;
        }
    }

    template <class U>
    RefPtr& assign(int32_t* count, U* object) {
        if (_object == object) {
            return *this;
        }
        // Share the new reference before releasing the old one: the source may be owned by the
        // object that the release deletes.
        increment(count);
        int32_t* oldCount = _ptrNumReferences;
        T* oldObject = _object;
        _ptrNumReferences = count;
        _object = object;
        release(oldCount, oldObject);
        return *this;
    }

    int32_t* _ptrNumReferences;
    T* _object;
};
