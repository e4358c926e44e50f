#include <gtest/gtest.h>

#include <memory>

#include "foundation/TaskClock.h"
#include "service/host/PeerBudgets.h"
#include "service/host/RequestPeer.h"

using namespace ZT;

namespace PeerBudgetsTest {

constexpr int64_t kFullCreditMs = 1000;
constexpr int64_t kCostMs = 100;  // ten acts to a full budget
constexpr int64_t kWindowMs = 60 * 1000;

class Budgets : public ::testing::Test {
  protected:
    void SetUp() override { TaskClock::install(clock); }
    void TearDown() override { TaskClock::install(nullptr); }

    std::shared_ptr<ManualTaskClock> clock = std::make_shared<ManualTaskClock>(1000000);
    PeerBudgets budgets{kFullCreditMs, PeerBudgets::Tell::oncePerWindow, kWindowMs};
};

// When a newcomer finds every place taken, only the budgets that are full with nothing left to
// tell are forgotten: a forgotten spent budget would let its user start again with a full one,
// and forgotten refusals would never be told.
TEST_F(Budgets, ACrowdForgetsOnlyFullBudgetsWithNothingLeftToTell) {
    struct Case {
        const char* what;
        RequestPeer peer;
        bool beforeRefill;  // spends with the crowd, not after the crowd's budgets refilled
        int64_t spends;
        PeerBudgets::Outcome next;
        PeerBudgets::Outcome afterWindow;
    } cases[] = {
        {"partly spent", RequestPeer(5001, 1), false, 1, {true, 0}, {true, 0}},
        {"spent to nothing", RequestPeer(5002, 1), false, 10, {false, 1}, {true, 0}},
        {"refused and told", RequestPeer(5003, 1), false, 11, {false, 0}, {true, 1}},
        {"refusals left to tell", RequestPeer(5004, 1), false, 12, {false, 0}, {true, 2}},
        {"refilled, refusals left to tell", RequestPeer(5005, 1), true, 12, {true, 0}, {true, 1}},
        {"peers without credentials, spent", RequestPeer(), false, 10, {false, 1}, {true, 0}},
    };
    const size_t caseCount = sizeof(cases) / sizeof(cases[0]);
    for (size_t i = 0; i + caseCount < PeerBudgets::kMaxTrackedPeers; ++i) {
        ASSERT_TRUE(budgets.spend(RequestPeer(static_cast<uid_t>(10000 + i), 1), kCostMs).admitted);
    }
    const auto spendAll = [&](bool beforeRefill) {
        for (const Case& c : cases) {
            for (int64_t i = 0; c.beforeRefill == beforeRefill && i < c.spends; ++i) {
                budgets.spend(c.peer, kCostMs);
            }
        }
    };
    spendAll(true);
    clock->advanceMilliseconds(kFullCreditMs);
    spendAll(false);
    ASSERT_EQ(budgets.trackedPeers(), PeerBudgets::kMaxTrackedPeers);

    EXPECT_TRUE(budgets.spend(RequestPeer(9999, 1), kCostMs).admitted);
    EXPECT_EQ(budgets.trackedPeers(), caseCount + 1) << "the refilled crowd is forgotten";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PeerBudgets::Outcome next = budgets.spend(c.peer, kCostMs);
        EXPECT_EQ(next.admitted, c.next.admitted);
        EXPECT_EQ(next.refused, c.next.refused);
    }
    clock->advanceMilliseconds(kWindowMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PeerBudgets::Outcome later = budgets.spend(c.peer, kCostMs);
        EXPECT_EQ(later.admitted, c.afterWindow.admitted);
        EXPECT_EQ(later.refused, c.afterWindow.refused);
    }
}

}  // namespace PeerBudgetsTest
