/*
 * Checks the application's notifier alone, with a recording callback in place of the bridge. The
 * callback counts how many calls are inside it at once, so two posting threads show whether the
 * notifier serialises them, and it keeps name and body for comparison. Further tests post from
 * within a delivery and post with no callback set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/controller/TarnbyAppNotifier.h"
#include "foundation/json/Serializable.h"
#include "testing/CompactJson.h"

using ZT::TarnbyAppNotifier;

namespace {

// A bridge notifier stand-in: records each post and notes how many ran at once.
struct RecordingTarget {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> posts;
    std::atomic<int> inside{0};
    std::atomic<int> mostAtOnce{0};

    // The callback holds a pointer to this object, so the recording must outlive the notifier; the
    // tests declare it before the notifier, which destroys it after.
    TarnbyAppNotifier::PostTarget target() {
        return [this](const std::string& name, const Serializable& body) {
            const int now = ++inside;
            int seen = mostAtOnce.load();
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
            }
            // Long enough for the other thread to arrive while this post runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard<std::mutex> lock(mutex);
                posts.emplace_back(name, ZT::test::CompactJson(body.toJson()));
            }
            --inside;
        };
    }
};

TEST(AppNotifierTest, PostsFromTwoThreadsReachTheTargetOneAtATime) {
    constexpr int kPostsPerThread = 50;
    RecordingTarget recording;
    TarnbyAppNotifier notifier(recording.target());
    auto poster = [&](const std::string& name) {
        for (int index = 0; index < kPostsPerThread; ++index) {
            SerializableJsonObject body;
            body.int32("index", index);
            EXPECT_EQ(notifier.post(name, body), 0);
        }
    };
    std::thread first(poster, "first");
    std::thread second(poster, "second");
    first.join();
    second.join();
    EXPECT_EQ(recording.mostAtOnce.load(), 1);
    ASSERT_EQ(recording.posts.size(), 2u * kPostsPerThread);
    // With 100 posts in total, 50 named "first" leave 50 for "second", so neither thread's posts
    // were lost or recorded under the other's name.
    int firsts = 0;
    for (const auto& post : recording.posts) {
        firsts += post.first == "first" ? 1 : 0;
    }
    EXPECT_EQ(firsts, kPostsPerThread);
}

TEST(AppNotifierTest, APostFromInsideADeliveryOnTheSameThreadDoesNotBlock) {
    std::vector<std::string> names;
    // The callback needs the very notifier that is constructed from it, so it goes through a
    // pointer captured by reference, which must be set before the first post.
    TarnbyAppNotifier* self = nullptr;
    TarnbyAppNotifier notifier([&](const std::string& name, const Serializable&) {
        names.push_back(name);
        // Without this check on the name, the inner post would post again without end.
        if (name == "outer") {
            self->post("inner", SerializableJsonObject());
        }
    });
    self = &notifier;
    notifier.post("outer", SerializableJsonObject());
    EXPECT_EQ(names, (std::vector<std::string>{"outer", "inner"}));
}

TEST(AppNotifierTest, ReloadProductsPostsAnEmptyObjectAndNoTargetPostsNowhere) {
    RecordingTarget recording;
    TarnbyAppNotifier notifier(recording.target());
    notifier.reloadProducts();
    ASSERT_EQ(recording.posts.size(), 1u);
    EXPECT_EQ(recording.posts[0].first, "ReloadProducts");
    EXPECT_EQ(recording.posts[0].second, "{}");

    TarnbyAppNotifier nowhere;
    // Having no target is not an error: post answers 0, just as it does for a delivered post.
    EXPECT_EQ(nowhere.post("anything", SerializableJsonObject()), 0);
    nowhere.reloadProducts();
}

}  // namespace
