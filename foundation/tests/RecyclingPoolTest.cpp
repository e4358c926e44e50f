#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RecyclingPool.h"

namespace {

struct SizesPool {};
struct HandOverPool {};
struct ThreadEndPool {};
struct FreeOnlyPool {};
struct ContainerPool {};

// Every live block is its own, aligned, and holds what was written into it until it is freed.
TEST(RecyclingPoolTest, LiveBlocksAreDistinctAlignedAndKeepTheirBytes) {
    using Pool = ZT::RecyclingPool<SizesPool>;
    const std::size_t sizes[] = {1, 4, 16, 17, 32, 33, 64, 100, 128, 200, 256, 257, 4096};
    for (int round = 0; round < 3; ++round) {  // later rounds reuse the freed blocks
        std::vector<std::pair<unsigned char*, std::size_t>> live;
        for (int copy = 0; copy < 150; ++copy) {  // more than two batches of each size
            for (std::size_t size : sizes) {
                auto* block = static_cast<unsigned char*>(Pool::allocate(size));
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u)
                    << size;
                std::memset(block, static_cast<int>(live.size() & 0xff), size);
                live.emplace_back(block, size);
            }
        }
        std::set<unsigned char*> distinct;
        for (std::size_t i = 0; i < live.size(); ++i) {
            EXPECT_TRUE(distinct.insert(live[i].first).second);
            for (std::size_t at = 0; at < live[i].second; ++at) {
                ASSERT_EQ(live[i].first[at], static_cast<unsigned char>(i & 0xff))
                    << "block " << i << " of " << live[i].second << " bytes was overwritten";
            }
        }
        for (const auto& block : live) {
            Pool::deallocate(block.first, block.second);
        }
    }
}

// The pattern of the job system: one thread allocates, others free. The freed blocks must come
// back to the allocating thread, so the memory in use stays bounded however many pass.
TEST(RecyclingPoolTest, BlocksFreedOnOtherThreadsReturnToTheAllocatingThread) {
    using Pool = ZT::RecyclingPool<HandOverPool>;
    constexpr int kFreers = 3;
    constexpr int kBlocks = 60000;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<void*> handed;
    bool done = false;

    std::vector<std::thread> freers;
    for (int i = 0; i < kFreers; ++i) {
        freers.emplace_back([&] {
            for (;;) {
                void* block = nullptr;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return done || !handed.empty(); });
                    if (handed.empty()) {
                        return;
                    }
                    block = handed.front();
                    handed.pop_front();
                }
                Pool::deallocate(block, 200);
            }
        });
    }

    std::set<void*> addresses;
    for (int i = 0; i < kBlocks; ++i) {
        void* block = Pool::allocate(200);
        addresses.insert(block);
        std::unique_lock<std::mutex> lock(mutex);
        handed.push_back(block);
        ready.notify_one();
        // Keep the number in flight small, as a strand that keeps up does.
        if (handed.size() > 256) {
            lock.unlock();
            while (true) {
                std::lock_guard<std::mutex> again(mutex);
                if (handed.size() <= 64) {
                    break;
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ready.notify_all();
    for (std::thread& freer : freers) {
        freer.join();
    }
    // In flight at most ~320, plus what each thread's cache may keep (2 batches per thread):
    // far fewer than the blocks handed over.
    EXPECT_LT(addresses.size(), 3000u);
}

// A thread that ends gives what its cache holds to the others.
TEST(RecyclingPoolTest, AnEndingThreadSharesItsCachedBlocks) {
    using Pool = ZT::RecyclingPool<ThreadEndPool>;
    const std::size_t before = Pool::sharedBlocks(48);
    std::thread([] {
        std::vector<void*> blocks;
        for (int i = 0; i < 10; ++i) {
            blocks.push_back(Pool::allocate(48));
        }
        for (void* block : blocks) {
            Pool::deallocate(block, 48);
        }
    }).join();
    // The ten blocks and the rest of the run they were cut from.
    EXPECT_EQ(Pool::sharedBlocks(48), before + Pool::kBatch);
}

// A thread that only frees blocks, never taking any, shares them too when it ends: its cache
// is not lost with it.
TEST(RecyclingPoolTest, AThreadThatOnlyFreesSharesWhatItKept) {
    using Pool = ZT::RecyclingPool<FreeOnlyPool>;
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) {
        blocks.push_back(Pool::allocate(48));
    }
    const std::size_t before = Pool::sharedBlocks(48);
    std::thread([&] {
        for (void* block : blocks) {
            Pool::deallocate(block, 48);
        }
    }).join();
    EXPECT_EQ(Pool::sharedBlocks(48), before + blocks.size());
}

TEST(RecyclingPoolTest, AllocatorServesStandardContainers) {
    using Allocator = ZT::RecyclingAllocator<std::pair<const int, std::string>, ContainerPool>;
    std::map<int, std::string, std::less<int>, Allocator> entries;
    for (int i = 0; i < 1000; ++i) {
        entries.emplace(i, std::string(40, static_cast<char>('a' + i % 26)));
    }
    std::thread([&entries] {
        for (int i = 0; i < 1000; i += 2) {
            entries.erase(i);
        }
    }).join();
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.at(999), std::string(40, static_cast<char>('a' + 999 % 26)));

    std::vector<int, ZT::RecyclingAllocator<int, ContainerPool>> numbers(10000, 7);  // > kMaxBlock
    EXPECT_EQ(numbers.back(), 7);
}

}  // namespace
