/*
 * Checks how the surface pool sizes, reuses, expires and purges its surfaces, with a fake provider
 * and a clock that moves by hand, so nothing really waits. A test requests surfaces, keeps or
 * drops the handles, advances the clock and makes another request. It then looks at the id it was
 * given, the pool's count or the provider's list of released ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "foundation/TaskClock.h"
#include "platform/surface/SharedSurface.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"
#include "testing/FakeSurfaceProvider.h"

namespace SX_2_3 {
namespace {

using ZT::test::FakeSurfaceProvider;

class SurfacePoolTest : public ::testing::Test {
  protected:
    // The clock is installed globally, so TearDown must take it out again before the next test.
    void SetUp() override { ZT::TaskClock::install(clock); }
    void TearDown() override { ZT::TaskClock::install(nullptr); }

    // A surface drawn and sent: the sender handle is released at once.
    uint32_t send(int width, int height) {
        RefPtr<SxSurfaceWrapper> handle = pool.getIOSurface(width, height);
        EXPECT_FALSE(handle.isNull());
        // The handle dies on return, which starts the surface's reuse delay at the current clock
        // time. 0 stands for a failed request.
        return handle.isNull() ? 0 : handle->getSurfaceId();
    }
    bool released(uint32_t id) {
        // Exactly one release counts, so a surface released twice fails as well.
        return std::count(provider->released.begin(), provider->released.end(), id) == 1;
    }

    std::shared_ptr<ZT::ManualTaskClock> clock = std::make_shared<ZT::ManualTaskClock>(1000);
    std::shared_ptr<FakeSurfaceProvider> provider = std::make_shared<FakeSurfaceProvider>();
    SxSharedIOSurfacePool pool{SxSharedIOSurfacePool::kReuseDelayMs, SxSharedIOSurfacePool::kExpiryMs,
                               provider};
};

TEST_F(SurfacePoolTest, WidthIsRoundedUpToFourAndASurfaceInFlightIsNotHandedOutTwice) {
    RefPtr<SxSurfaceWrapper> first = pool.getIOSurface(50, 40);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->getWidth(), 52);
    EXPECT_EQ(first->getHeight(), 40);
    EXPECT_EQ(first->getSurface()->getStride(), 208);
    // The first handle is still held and 50 was rounded up to 52, so this asks for the very size
    // that is in flight.
    RefPtr<SxSurfaceWrapper> second = pool.getIOSurface(52, 40);
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(second->getSurfaceId(), first->getSurfaceId());
    EXPECT_EQ(pool.getSurfaceCount(), 2u);
}

struct ReuseCase {
    const char* name;
    int64_t afterMs;  // since the surface was sent
    bool heldByReceiver;
    bool reused;
};

// The times lie close to the limits: 50 ms is still too early for reuse, 60 ms is enough, and at
// 550 ms the surface has not yet expired. A receiver's hold outweighs any waiting time.
const ReuseCase kReuseCases[] = {
    {"WithinTheReuseDelayMakesANewSurface", 50, false, false},
    {"AfterTheReuseDelayReusesIt", 60, false, true},
    {"HeldByTheReceiverIsNeverReused", 10000, true, false},
    {"JustBeforeExpiryIsReused", 550, false, true},
};

class SurfaceReuseTest : public SurfacePoolTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(SurfaceReuseTest, FollowsTheCoolDown) {
    const uint32_t sent = send(52, 40);
    RefPtr<SxSurfaceWrapper> receiver;
    if (GetParam().heldByReceiver) {
        // A lookup by id is the receiver's side and marks the surface as in use, which a sender's
        // handle does not.
        receiver = pool.getIOSurface(sent);
        ASSERT_FALSE(receiver.isNull());
        EXPECT_TRUE(provider->surface(sent)->isInUse());
    }
    clock->advanceMilliseconds(GetParam().afterMs);
    RefPtr<SxSurfaceWrapper> next = pool.getIOSurface(52, 40);
    ASSERT_FALSE(next.isNull());
    EXPECT_EQ(next->getSurfaceId() == sent, GetParam().reused);
    receiver.reset();
    EXPECT_FALSE(provider->surface(sent).isNull() && provider->surface(sent)->isInUse());
}

INSTANTIATE_TEST_SUITE_P(Rules, SurfaceReuseTest, ::testing::ValuesIn(kReuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SurfacePoolTest, IdleSurfaceExpiresAfterReuseDelayAndExpiry) {
    const uint32_t idle = send(52, 40);
    clock->advanceMilliseconds(550);
    send(52, 40);  // reuses it: still within its life
    EXPECT_FALSE(released(idle));
    // The life counts from the second send, at 550 ms, not from the first. 550 ms of idling was
    // survived above; 551 ms is one too many.
    clock->advanceMilliseconds(551);
    const uint32_t other = send(16, 40);  // one dimension alike: only expiry removes it
    EXPECT_TRUE(released(idle));
    EXPECT_NE(other, idle);
    EXPECT_EQ(pool.getSurfaceCount(), 1u);
}

TEST_F(SurfacePoolTest, SizeChangeInBothDimensionsPurgesAvailableSurfacesAtOnce) {
    const uint32_t small = send(52, 40);
    const uint32_t tall = send(52, 80);  // last requested: 52 × 80
    const uint32_t wide = send(100, 40);
    // No time has passed since the 100 × 40 surface was sent, so it is still in its reuse delay
    // and this request gets a new one.
    RefPtr<SxSurfaceWrapper> inFlight = pool.getIOSurface(100, 40);
    ASSERT_FALSE(inFlight.isNull());
    // Takes the three sent surfaces past their reuse delay; only then can a change of size purge
    // them.
    clock->advanceMilliseconds(60);
    send(100, 80);
    EXPECT_TRUE(released(small));   // 52 × 40 differs in both: gone
    EXPECT_FALSE(released(tall));   // 52 × 80 shares the height: stays until it expires
    EXPECT_FALSE(released(wide));   // 100 × 40 shares the width
    EXPECT_FALSE(released(inFlight->getSurfaceId()));  // in flight: never purged
    // The 52 × 80 surface has now been idle for 60 + 600 = 660 ms, past its expiry, and the next
    // request removes it.
    clock->advanceMilliseconds(600);
    send(100, 80);
    EXPECT_TRUE(released(tall));
}

TEST_F(SurfacePoolTest, ReceiverLooksUpByIdAndAnUnknownIdAnswersEmpty) {
    const uint32_t id = send(8, 8);
    RefPtr<SxSurfaceWrapper> receiver = pool.getIOSurface(id);
    ASSERT_FALSE(receiver.isNull());
    EXPECT_EQ(receiver->getWidth(), 8);
    // Only the receiver counts as a user: the sender's handle is already gone, and the count
    // returns to 0 with the reset below.
    EXPECT_EQ(provider->surface(id)->getUseCount(), 1u);
    receiver.reset();
    EXPECT_EQ(provider->surface(id)->getUseCount(), 0u);
    EXPECT_TRUE(pool.getIOSurface(uint32_t{4242}).isNull());
}

TEST_F(SurfacePoolTest, SurfaceThatCannotBeMadeGivesAnEmptyHandle) {
    provider->failCreates = true;
    EXPECT_TRUE(pool.getIOSurface(8, 8).isNull());
    // The failed attempt must leave no entry behind in the pool.
    EXPECT_EQ(pool.getSurfaceCount(), 0u);
}

// Stands outside the fixture because the pool has to die before the handle, which the inner block
// arranges. The pool releases the surface once while the handle is still held, and the later reset
// must neither release it again nor reach into the destroyed pool.
TEST(SurfacePool, SenderHandleReleasedAfterThePoolIsGoneDoesNothing) {
    auto provider = std::make_shared<FakeSurfaceProvider>();
    RefPtr<SxSurfaceWrapper> kept;
    {
        SxSharedIOSurfacePool pool(SxSharedIOSurfacePool::kReuseDelayMs,
                                   SxSharedIOSurfacePool::kExpiryMs, provider);
        kept = pool.getIOSurface(4, 4);
        ASSERT_FALSE(kept.isNull());
    }
    EXPECT_EQ(provider->released.size(), 1u);  // the pool let its surface go
    kept.reset();
    EXPECT_EQ(provider->released.size(), 1u);
}

}  // namespace
}  // namespace SX_2_3
