#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ResourceHolder.h"

namespace {

using namespace std::chrono_literals;

// An object that hands its holder to callbacks, following the owner protocol: revoke first,
// then let the members go.
class Owner {
  public:
    Owner() : _holder(new ZT::ResourceHolder<Owner>(this)), value(42) {}
    ~Owner() {
        _holder->remove();
        value = -1;  // what a callback would see if remove() did not wait
    }
    RefPtr<ZT::ResourceHolder<Owner>> holder() const { return _holder; }

    RefPtr<ZT::ResourceHolder<Owner>> _holder;
    std::atomic<int> value;
};

TEST(ResourceHolder, WrapperAfterRemoveIsEmptyAndUnrecorded) {
    int resource = 7;
    RefPtr<ZT::ResourceHolder<int>> holder(new ZT::ResourceHolder<int>(&resource));
    {
        RefPtr<ZT::ResourceHolder<int>::ResourceWrapper> before = holder->getResource();
        ASSERT_NE(before.get(), nullptr);
        EXPECT_EQ(before->get(), &resource);
    }
    holder->remove();  // nothing outstanding: returns without waiting
    EXPECT_TRUE(holder->isRevoked());

    RefPtr<ZT::ResourceHolder<int>::ResourceWrapper> after = holder->getResource();
    ASSERT_NE(after.get(), nullptr);
    EXPECT_EQ(after->get(), nullptr);
    // An unrecorded wrapper does not hold remove() up, even while it lives.
    holder->remove();
    holder->remove();
}

TEST(ResourceHolder, AHolderOfNothingIsRevokedFromTheStart) {
    RefPtr<ZT::ResourceHolder<int>> holder(new ZT::ResourceHolder<int>(nullptr));
    EXPECT_TRUE(holder->isRevoked());
    RefPtr<ZT::ResourceHolder<int>::ResourceWrapper> wrapper = holder->getResource();
    ASSERT_NE(wrapper.get(), nullptr);
    EXPECT_EQ(wrapper->get(), nullptr);
    holder->remove();  // the wrapper is not recorded: no wait
}

// remove() must not return while any wrapper handed out before it is still held.
class ResourceHolderWaits : public ::testing::TestWithParam<int> {};

TEST_P(ResourceHolderWaits, RemoveReturnsOnlyAfterEveryEarlierWrapperIsReleased) {
    const int wrapperCount = GetParam();
    int resource = 1;
    RefPtr<ZT::ResourceHolder<int>> holder(new ZT::ResourceHolder<int>(&resource));

    std::vector<RefPtr<ZT::ResourceHolder<int>::ResourceWrapper>> held;
    for (int i = 0; i < wrapperCount; ++i) {
        held.push_back(holder->getResource());
    }

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        holder->remove();
        removed = true;
    });

    for (auto& wrapper : held) {
        std::this_thread::sleep_for(80ms);
        EXPECT_FALSE(removed) << "remove() returned while a wrapper was still in use";
        EXPECT_EQ(wrapper->get(), &resource);  // earlier wrappers keep their pointer
        wrapper.reset();
    }
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(holder->getResource()->get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, ResourceHolderWaits, ::testing::Values(1, 2, 3));

TEST(ResourceHolder, OwnerDestructionWaitsForCallbacksThatUseIt) {
    auto* owner = new Owner();
    RefPtr<ZT::ResourceHolder<Owner>> holder = owner->holder();

    std::atomic<bool> inside{false};
    std::atomic<int> seenDuringUse{0};
    std::atomic<bool> sawNullLater{false};
    std::thread callback([holder, &inside, &seenDuringUse, &sawNullLater] {
        {
            RefPtr<ZT::ResourceHolder<Owner>::ResourceWrapper> wrapper = holder->getResource();
            ASSERT_NE(wrapper->get(), nullptr);
            inside = true;
            std::this_thread::sleep_for(100ms);  // the owner is being destroyed meanwhile
            seenDuringUse = wrapper->get()->value.load();
        }
        // Give the destructor time to finish, then come back as a late callback would.
        std::this_thread::sleep_for(50ms);
        sawNullLater = holder->getResource()->get() == nullptr;
    });
    while (!inside) {
        std::this_thread::yield();
    }
    delete owner;  // blocks until the callback releases its wrapper
    callback.join();
    EXPECT_EQ(seenDuringUse, 42);
    EXPECT_TRUE(sawNullLater);
}

TEST(ResourceHolder, ConcurrentCallbacksNeverSeeADeadObject) {
    for (int round = 0; round < 20; ++round) {
        auto* owner = new Owner();
        RefPtr<ZT::ResourceHolder<Owner>> holder = owner->holder();
        std::atomic<bool> stop{false};
        std::atomic<int> badReads{0};
        std::vector<std::thread> callbacks;
        for (int t = 0; t < 4; ++t) {
            callbacks.emplace_back([holder, &stop, &badReads] {
                while (!stop) {
                    RefPtr<ZT::ResourceHolder<Owner>::ResourceWrapper> wrapper =
                        holder->getResource();
                    if (wrapper->get() != nullptr && wrapper->get()->value.load() != 42) {
                        ++badReads;
                    }
                }
            });
        }
        std::this_thread::sleep_for(2ms);
        delete owner;
        stop = true;
        for (auto& thread : callbacks) {
            thread.join();
        }
        EXPECT_EQ(badReads, 0);
    }
}

}  // namespace
