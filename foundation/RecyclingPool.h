#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace ZT {

// Small blocks for objects that are made on one thread and freed on another, as jobs, the
// counters of their handles and the job manager's records of them are: the submitting thread
// allocates and a pool thread frees. Through the system allocator those two threads meet at one
// arena lock for every job. Here each thread keeps free lists per block size and trades them
// with the other threads in whole batches under one lock, once per kBatch blocks.
//
// Blocks are never given back to the system: a pool keeps as many as were ever in use at once,
// plus what the threads' caches hold (at most 2 * kBatch per size and thread). Each Tag is a
// pool of its own.
template <class Tag>
class RecyclingPool {
  public:
    static constexpr std::size_t kMaxBlock = 256;
    static constexpr std::size_t kBatch = 64;

    // A block of at least `size` bytes, aligned for any scalar type; sizes above kMaxBlock come
    // from operator new.
    static void* allocate(std::size_t size) {
        if (size > kMaxBlock) {
            return ::operator new(size);
        }
        const std::size_t sizeClass = classOf(size);
        Cache& cache = threadCache();
        if (cache.closed) {
            return takeShared(sizeClass);
        }
        List& list = cache.lists[sizeClass];
        if (list.head == nullptr) {
            refill(sizeClass, list);
        }
        Node* node = list.head;
        list.head = node->next;
        --list.count;
        return node;
    }

    // Gives back a block of allocate(size), from any thread.
    static void deallocate(void* block, std::size_t size) noexcept {
        if (block == nullptr) {
            return;
        }
        if (size > kMaxBlock) {
            ::operator delete(block);
            return;
        }
        const std::size_t sizeClass = classOf(size);
        Node* node = static_cast<Node*>(block);
        Cache& cache = threadCache();
        if (cache.closed) {
            node->next = nullptr;
            giveShared(sizeClass, List{node, 1});
            return;
        }
        List& list = cache.lists[sizeClass];
        if (list.head == nullptr) {
            // A thread that only frees blocks keeps some too.
            flushAtThreadEnd();
        }
        node->next = list.head;
        list.head = node;
        if (++list.count >= 2 * kBatch) {
            giveShared(sizeClass, splitBatch(list));
        }
    }

    // Blocks of `size` bytes that other threads can take now (for tests).
    static std::size_t sharedBlocks(std::size_t size) {
        Shared& pool = shared();
        std::lock_guard<std::mutex> lock(pool.mutex);
        std::size_t blocks = 0;
        for (const List& batch : pool.batches[classOf(size)]) {
            blocks += batch.count;
        }
        return blocks;
    }

  private:
    struct Node {
        Node* next;
    };
    struct List {
        Node* head = nullptr;
        std::size_t count = 0;
    };

    // 16, 32, 64, 128 and 256 bytes.
    static constexpr std::size_t kClasses = 5;
    static constexpr std::size_t kSmallest = 16;

    static std::size_t classOf(std::size_t size) {
        std::size_t sizeClass = 0;
        for (std::size_t block = kSmallest; block < size; block *= 2) {
            ++sizeClass;
        }
        return sizeClass;
    }
    static std::size_t blockSize(std::size_t sizeClass) { return kSmallest << sizeClass; }

    struct Shared {
        std::mutex mutex;
        std::vector<List> batches[kClasses];
    };
    // Never destroyed: threads may still free blocks while the process exits.
    static Shared& shared() {
        static Shared* const pool = new Shared();
        return *pool;
    }

    // Trivially destructible, so its storage stays usable for the thread's whole life; the
    // flusher gives its blocks back when the thread ends, and from then on the thread trades
    // with the shared lists directly.
    struct Cache {
        List lists[kClasses];
        bool closed = false;
    };
    static Cache& threadCache() {
        static thread_local Cache cache;
        return cache;
    }
    struct Flusher {
        ~Flusher() {
            Cache& cache = threadCache();
            cache.closed = true;
            for (std::size_t sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
                List& list = cache.lists[sizeClass];
                if (list.head != nullptr) {
                    giveShared(sizeClass, list);
                    list = List();
                }
            }
        }
    };

    // Made once the thread first keeps blocks, whether it took them or was given them back.
    static void flushAtThreadEnd() {
        static thread_local Flusher flusher;
        (void)flusher;
    }

    static void refill(std::size_t sizeClass, List& list) {
        flushAtThreadEnd();
        Shared& pool = shared();
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            std::vector<List>& batches = pool.batches[sizeClass];
            if (!batches.empty()) {
                list = batches.back();
                batches.pop_back();
                return;
            }
        }
        list = carve(sizeClass);
    }

    // A fresh run of kBatch blocks.
    static List carve(std::size_t sizeClass) {
        const std::size_t block = blockSize(sizeClass);
        char* chunk = static_cast<char*>(::operator new(block * kBatch));
        Node* head = nullptr;
        for (std::size_t i = kBatch; i-- > 0;) {
            Node* node = reinterpret_cast<Node*>(chunk + i * block);
            node->next = head;
            head = node;
        }
        return List{head, kBatch};
    }

    // Cuts the first kBatch blocks off the list.
    static List splitBatch(List& list) {
        Node* last = list.head;
        for (std::size_t i = 1; i < kBatch; ++i) {
            last = last->next;
        }
        List batch{list.head, kBatch};
        list.head = last->next;
        list.count -= kBatch;
        last->next = nullptr;
        return batch;
    }

    static void giveShared(std::size_t sizeClass, List batch) {
        Shared& pool = shared();
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.batches[sizeClass].push_back(batch);
    }

    static void* takeShared(std::size_t sizeClass) {
        {
            Shared& pool = shared();
            std::lock_guard<std::mutex> lock(pool.mutex);
            std::vector<List>& batches = pool.batches[sizeClass];
            if (!batches.empty()) {
                List& last = batches.back();
                Node* node = last.head;
                last.head = node->next;
                if (--last.count == 0) {
                    batches.pop_back();
                }
                return node;
            }
        }
        // An ending thread that finds nothing shared: one fresh run, the rest shared.
        List batch = carve(sizeClass);
        Node* node = batch.head;
        batch.head = node->next;
        --batch.count;
        giveShared(sizeClass, batch);
        return node;
    }
};

#if defined(__SANITIZE_ADDRESS__)
#define ZT_RECYCLING_POOL_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT_RECYCLING_POOL_BYPASSED 1
#endif
#endif

// The pool as the job system uses it. Under AddressSanitizer (GCC and clang name it differently)
// every block is its own allocation, so that a use after free is still caught; the pool itself is
// tested on its own.
template <class Tag>
struct RecycledBlocks {
#if defined(ZT_RECYCLING_POOL_BYPASSED)
    static void* allocate(std::size_t size) { return ::operator new(size); }
    static void deallocate(void* block, std::size_t) noexcept { ::operator delete(block); }
#else
    static void* allocate(std::size_t size) { return RecyclingPool<Tag>::allocate(size); }
    static void deallocate(void* block, std::size_t size) noexcept {
        RecyclingPool<Tag>::deallocate(block, size);
    }
#endif
};

// A standard allocator over RecycledBlocks, for containers whose nodes are made on one thread
// and freed on another.
template <class T, class Tag>
class RecyclingAllocator {
  public:
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks have the default alignment");

    RecyclingAllocator() noexcept = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U, Tag>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(RecycledBlocks<Tag>::allocate(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        RecycledBlocks<Tag>::deallocate(block, count * sizeof(T));
    }

    friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator&) { return true; }
    friend bool operator!=(const RecyclingAllocator&, const RecyclingAllocator&) { return false; }
};

}  // namespace ZT
