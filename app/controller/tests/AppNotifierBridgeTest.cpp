/*
 * Checks the application's notifier together with the bridge notifier of an API root: a post goes
 * through the callback into the bridge, which hands it to registered listeners and sends it on to
 * the page. One test has two threads post at once and measures whether deliveries overlap; the
 * other posts from inside a listener, on the thread that is still delivering. Both read their
 * results without waiting, so they rely on a post being delivered before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/TarnbyAppNotifier.h"
#include "foundation/JobManager.h"
#include "foundation/json/Serializable.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxNotification.h"
#include "sorrel/api/SxNotifier.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"

using ZT::TarnbyAppNotifier;
using ZT::test::ApiRootHarness;

namespace {

// The application's notifier posting through a view's bridge notifier, as the controller wires it.
class AppNotifierBridgeTest : public ::testing::Test {
  protected:
    // The notifier goes first because its callback posts through bridge, a plain pointer obtained
    // from the harness's root.
    void TearDown() override {
        appNotifier.reset();
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    std::unique_ptr<ApiRootHarness> harness{new ApiRootHarness()};
    SX_2_3::SxNotifier* bridge = harness->root().getNotifier();
    std::unique_ptr<TarnbyAppNotifier> appNotifier{
        new TarnbyAppNotifier([this](const std::string& name, const Serializable& body) {
            bridge->postNotification(name, body);
        })};
};

TEST_F(AppNotifierBridgeTest, PostsFromTwoThreadsReachTheBridgeOneAtATime) {
    constexpr int kPostsPerThread = 40;
    std::atomic<int> inside{0};
    std::atomic<int> mostAtOnce{0};
    std::mutex mutex;
    std::vector<std::string> received;
    bridge->registerForNotifications("zta.test", [&](const RefPtr<SX_2_3::SxNotification>& n) {
        const int now = ++inside;
        int seen = mostAtOnce.load();
        // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends once
        // now is stored or another thread has stored a value at least as high.
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(n->getType());
        }
        --inside;
    });
    auto poster = [&] {
        for (int index = 0; index < kPostsPerThread; ++index) {
            appNotifier->post("zta.test", SerializableJsonObject().int32("index", index));
        }
    };
    std::thread first(poster);
    std::thread second(poster);
    first.join();
    second.join();
    EXPECT_EQ(mostAtOnce.load(), 1);
    // Read without the mutex because both writers have been joined; 2 * 40 = 80 posts must have
    // arrived.
    EXPECT_EQ(received.size(), 2u * kPostsPerThread);
}

TEST_F(AppNotifierBridgeTest, ReloadProductsReachesThePageAndANestedPostDoesNotBlock) {
    bridge->registerForNotifications("ReloadProducts", [&](const RefPtr<SX_2_3::SxNotification>&) {
        // Runs while reloadProducts is still on the stack, so a non-recursive lock held around the
        // delivery would hang here.
        appNotifier->post("zta.after.reload", SerializableJsonObject());
    });
    appNotifier->reloadProducts();
    const auto sent = harness->messagesTo("/sx_api/notifier");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ZT::test::CompactJson(sent[0].payload), R"({"type":"ReloadProducts","data":{}})");
    // Posted by a listener while the first post was still being delivered.
    EXPECT_EQ(ZT::test::CompactJson(sent[1].payload), R"({"type":"zta.after.reload","data":{}})");
}

}  // namespace
