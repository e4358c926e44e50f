/*
 * Asks for the product record from eight threads and checks that they get one address, and that a
 * value set later shows through a pointer taken earlier.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "messaging/client/ProductAPI.h"
#include "model/ProductData.h"

namespace {

TEST(ProductDataOnceTest, EveryThreadGetsTheSameRecordMadeOnce) {
    constexpr int kThreads = 8;
    std::vector<ZTL::ProductData*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        // Each thread writes its own slot of a vector already at full size, so no lock is needed;
        // `index` is copied because the loop changes it.
        threads.emplace_back([&seen, index] { seen[index] = &ZTL::ProductAPI::GetProductData(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (ZTL::ProductData* record : seen) {
        EXPECT_EQ(record, seen[0]);
    }
    ZTL::ProductAPI::GetProductData().SetValue("name", "Dir Izedora");
    EXPECT_EQ(seen[0]->GetValue("name"), "Dir Izedora") << "later calls see the same record";
}

}  // namespace
