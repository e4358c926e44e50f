/*
 * Checks a pool of reusable frame buffers, first with scripts of take, release and cancel steps
 * run on one thread, then with separate cases for contexts, oversized requests, pool destruction
 * and threads. The handles carry the state: dropping one taken for writing makes its buffer
 * readable, cancelling it first sends the buffer back unread, and dropping one taken for reading
 * frees it. Scripts use the try calls, which give an empty handle at once; the threaded cases use
 * the blocking calls and need a release or a shutdown to finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sorrel/remote/SxBufferPool.h"

namespace SX_2_3 {
namespace {

// One step of a script run against a pool: take a buffer for writing or reading (without
// waiting) into a slot, release a slot, or cancel it. `index` is the buffer the step must get,
// -1 for none; `length` the buffer's length when not 0.
enum class Op { Write, Read, Release, Cancel };
struct Step {
    Op op;
    char slot;
    int index = -1;
    // Bytes asked for by a Write. A Read ignores it, so a Read row that checks a length must fill
    // this place with 0, as in {Op::Read, 'r', 0, 0, 200}.
    size_t size = 0;
    size_t length = 0;
};

struct OrderCase {
    // Becomes the generated test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    int count;
    std::vector<Step> steps;
};

// Each row is a timeline. In SecondWrittenWaitsForTheFirst buffer 1 is released before buffer 0,
// yet a read gets nothing until 0 is released too, and then 0 comes before 1: reading follows the
// order of taking, not of finishing. In FreeListIsFirstInFirstOut the cancelled buffer 0 queues
// behind 1 and 2, so the next writes get 1, 2 and 0.
const OrderCase kOrderCases[] = {
    {"PoolOfTwoHoldsTwoFramesInFlight",
     2,
     {{Op::Write, 'a', 0, 100},
      {Op::Write, 'b', 1, 50},
      {Op::Write, 'c', -1, 10},  // both in flight: a writer would block
      {Op::Read, 'r', -1},       // nothing written yet
      {Op::Release, 'a'},
      {Op::Write, 'c', -1, 10},
      {Op::Read, 'r', 0},
      {Op::Write, 'c', -1, 10},  // still being read
      {Op::Release, 'r'},
      {Op::Write, 'c', 0, 10}}},
    {"SecondWrittenWaitsForTheFirst",
     2,
     {{Op::Write, 'a', 0, 8},
      {Op::Write, 'b', 1, 8},
      {Op::Release, 'b'},
      {Op::Read, 'r', -1},
      {Op::Release, 'a'},
      {Op::Read, 'r', 0},
      {Op::Read, 's', 1},
      {Op::Read, 't', -1}}},
    {"CancelledWriteIsFreeAndNeverOfferedToRead",
     2,
     {{Op::Write, 'a', 0, 8},
      {Op::Write, 'b', 1, 8},
      {Op::Cancel, 'a'},
      {Op::Release, 'a'},
      {Op::Read, 'r', -1},
      {Op::Write, 'c', 0, 8},
      {Op::Release, 'b'},
      {Op::Read, 'r', 1}}},
    {"FirstCancelledUnblocksTheSecondWritten",
     2,
     {{Op::Write, 'a', 0, 8},
      {Op::Write, 'b', 1, 8},
      {Op::Release, 'b'},
      {Op::Read, 'r', -1},
      {Op::Cancel, 'a'},
      {Op::Release, 'a'},
      {Op::Read, 'r', 1}}},
    {"BuffersOnlyGrow",
     1,
     {{Op::Write, 'a', 0, 200, 200},
      {Op::Release, 'a'},
      {Op::Read, 'r', 0, 0, 200},
      {Op::Release, 'r'},
      {Op::Write, 'b', 0, 100, 200},
      {Op::Cancel, 'b'},
      {Op::Release, 'b'},
      {Op::Write, 'c', 0, 300, 300}}},
    {"FreeListIsFirstInFirstOut",
     3,
     {{Op::Write, 'a', 0, 1},
      {Op::Cancel, 'a'},
      {Op::Release, 'a'},
      {Op::Write, 'b', 1, 1},
      {Op::Write, 'c', 2, 1},
      {Op::Write, 'd', 0, 1}}},
    {"EmptyPoolHasNothing", 0, {{Op::Write, 'a', -1, 1}, {Op::Read, 'r', -1}}},
};

class BufferPoolOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BufferPoolOrderTest, FollowsTheScript) {
    SxBufferPool pool(GetParam().count);
    std::map<char, RefPtr<SxBufferWrapper>> slots;
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(stepNumber++));
        // Lives for one step only, so that the slot holds the last reference and erasing it really
        // releases the buffer.
        RefPtr<SxBufferWrapper> got;
        switch (step.op) {
            case Op::Write:
                got = pool.tryGetBufferForWriting(step.size);
                break;
            case Op::Read:
                got = pool.tryGetNextBufferToRead();
                break;
            case Op::Release:
                slots.erase(step.slot);
                continue;
            case Op::Cancel:
                // The handle stays in its slot, which is why the scripts follow a Cancel with a
                // Release. at() throws for a slot that was never filled, so a mistyped script
                // fails.
                slots.at(step.slot)->cancel();
                continue;
        }
        if (step.index == -1) {
            EXPECT_TRUE(got.isNull());
            continue;
        }
        // Ends the script on failure, because got is used next and later steps depend on this
        // slot.
        ASSERT_FALSE(got.isNull());
        EXPECT_EQ(static_cast<SxBufferWrapperImp*>(got.get())->getIndex(), step.index);
        if (step.length != 0) {
            EXPECT_EQ(got->getBufferLength(), step.length);
        }
        slots[step.slot] = got;
    }
    // Fails a script whose indexes all matched but which made the pool count an impossible
    // transition on the way.
    EXPECT_EQ(pool.invalidStatusReports(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rules, BufferPoolOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts live instances in a counter held by reference, which must outlive every context.
struct Context : SxBufferContext {
    explicit Context(std::atomic<int>& alive) : alive(alive) { ++alive; }
    ~Context() override { --alive; }
    std::atomic<int>& alive;
};

TEST(BufferPool, ContextTravelsWithTheFrameAndGoesWhenTheBufferIsFree) {
    SxBufferPool pool(1);
    std::atomic<int> alive{0};
    {
        RefPtr<SxBufferWrapper> writing = pool.getBufferForWriting(16);
        writing->setContext(RefPtr<SxBufferContext>(new Context(alive)));
        std::memset(writing->getBuffer(), 7, 16);
    }
    // The inner block has dropped the writing handle by now; otherwise this blocking call on a
    // pool of one would never return.
    RefPtr<SxBufferWrapper> reading = pool.getNextBufferToRead();
    EXPECT_FALSE(reading->getContext().isNull());
    EXPECT_EQ(static_cast<unsigned char*>(reading->getBuffer())[15], 7);
    EXPECT_EQ(alive.load(), 1);
    reading.reset();
    EXPECT_EQ(alive.load(), 0);
}

// SIZE_MAX is included because adding anything to it would wrap to a small number. The last take
// shows that the refusals used nothing up: the pool's single buffer can still be had.
TEST(BufferPool, FrameOverTheLimitGivesAnEmptyHandleAndTheBufferStaysFree) {
    SxBufferPool pool(1);
    EXPECT_TRUE(pool.getBufferForWriting(SxBufferPool::kMaxBufferBytes + 1).isNull());
    EXPECT_TRUE(pool.getBufferForWriting(SIZE_MAX).isNull());
    RefPtr<SxBufferWrapper> small = pool.tryGetBufferForWriting(64);
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small->getBufferLength(), 64u);
}

// Reaches the release path directly, as a broken wrapper would.
class ProbedPool : public SxBufferPool {
  public:
    using SxBufferPool::SxBufferPool;
    using SxBufferPool::_onBufferStatusChanged;
};

// The owner is made here with index 0 while the pool's only buffer is free. Both reports must be
// counted, and neither may make the buffer readable or keep it from being taken.
TEST(BufferPool, ImpossibleTransitionIsReportedAndChangesNothing) {
    ProbedPool pool(1);
    RefPtr<SxBufferPool::BufferOwner> stranger(new SxBufferPool::BufferOwner(0));
    pool._onBufferStatusChanged(stranger, SxBufferPool::eBufferWritten);  // a free buffer "written"
    pool._onBufferStatusChanged(stranger, SxBufferPool::eBufferReading);
    EXPECT_EQ(pool.invalidStatusReports(), 2);
    EXPECT_TRUE(pool.tryGetNextBufferToRead().isNull());
    EXPECT_FALSE(pool.tryGetBufferForWriting(1).isNull());
}

// There is no value to compare: the case passes if the late release does not touch the destroyed
// pool in a way that crashes.
TEST(BufferPool, WrapperReleasedAfterThePoolIsGoneDoesNothing) {
    RefPtr<SxBufferWrapper> kept;
    {
        SxBufferPool pool(2);
        kept = pool.getBufferForWriting(32);
        std::memset(kept->getBuffer(), 1, 32);
    }
    kept.reset();
    SUCCEED();
}

// With the one buffer held, the reader has nothing written and the writer nothing free, so only
// the shutdown lets them return. A thread may make its call before or after the shutdown; both
// orders must give an empty handle, so no sleep is needed.
TEST(BufferPoolThreads, ShutdownWakesAWaitingReaderAndWriterEmpty) {
    SxBufferPool pool(1);
    RefPtr<SxBufferWrapper> held = pool.getBufferForWriting(4);
    std::atomic<int> empties{0};
    std::thread reader([&] { empties += pool.getNextBufferToRead().isNull() ? 1 : 0; });
    std::thread writer([&] { empties += pool.getBufferForWriting(4).isNull() ? 1 : 0; });
    pool.shutdown();
    reader.join();
    writer.join();
    EXPECT_EQ(empties.load(), 2);
    EXPECT_TRUE(pool.getBufferForWriting(4).isNull());
    EXPECT_TRUE(pool.getNextBufferToRead().isNull());
    held.reset();
}

TEST(BufferPoolThreads, ProducerAndConsumerKeepOrderWithBackPressure) {
    SxBufferPool pool(2);
    constexpr uint32_t kFrames = 500;
    std::vector<uint32_t> seen;
    std::atomic<int> inFlightMax{0};
    std::atomic<int> inFlight{0};
    std::thread consumer([&] {
        while (seen.size() < kFrames) {
            RefPtr<SxBufferWrapper> frame = pool.getNextBufferToRead();
            ASSERT_FALSE(frame.isNull());
            seen.push_back(*static_cast<uint32_t*>(frame->getBuffer()));
            // Lowered while the frame is still held, and raised only after a buffer was taken, so
            // the count never exceeds the buffers really in use.
            --inFlight;
        }
    });
    for (uint32_t i = 0; i < kFrames; ++i) {
        // Sizes run from 4 to 10 bytes: i = 6 asks for 10, i = 7 for 4 again. The number always
        // fits.
        RefPtr<SxBufferWrapper> frame = pool.getBufferForWriting(sizeof(uint32_t) + i % 7);
        ASSERT_FALSE(frame.isNull());
        const int now = ++inFlight;
        int previous = inFlightMax.load();
        // A failed exchange reloads previous, so the loop ends once the stored maximum is at least
        // now.
        while (now > previous && !inFlightMax.compare_exchange_weak(previous, now)) {
        }
        *static_cast<uint32_t*>(frame->getBuffer()) = i;
    }
    // seen has no lock, so it may be read here only after the join.
    consumer.join();
    ASSERT_EQ(seen.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(seen[i], i);
    }
    EXPECT_LE(inFlightMax.load(), 2);
}

}  // namespace
}  // namespace SX_2_3
