/*
 * Drives a channel whose two ends are in the test's hands: payloads and drops are pushed in
 * through a scripted receiver or a recording sender, and what the channel sends is read back from
 * the sender's list. The cases fix the order and removal of handlers, the order of sends, the
 * single run of drop handlers, the release of a channel from its own handler, and heartbeats on a
 * manual clock. Each test starts its channel itself, since some first need a failing sender or a
 * scheduler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/TaskClock.h"
#include "sorrel/api/SxScopedBuffer.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"

namespace SX_2_3 {
namespace {

using test::eventually;
using test::RecordingSender;
using test::ScriptedReceiver;

// A channel over a recording sender and a scripted receiver.
class ChannelTest : public ::testing::Test {
  protected:
    // The fixture keeps its own references to both ends, so a test can inspect them after the
    // channel is gone. A failed ASSERT here leaves only this helper, and the test body still goes
    // on.
    void start(bool queued = false) {
        sender = RefPtr<RecordingSender>(new RecordingSender(queued));
        receiver = RefPtr<ScriptedReceiver>(new ScriptedReceiver());
        ASSERT_TRUE(SxChannelFactory::CreateChannel(channel));
        config.sender = sender;
        config.receiver = receiver;
        ASSERT_TRUE(channel->initWithConfig(config));
    }

    SxChannel::Config config;
    RefPtr<RecordingSender> sender;
    RefPtr<ScriptedReceiver> receiver;
    // Declared last and so destroyed first, before the fixture lets go of the receiver and sender.
    RefPtr<SxChannel> channel;
};

// Handlers are asked in the order they were added until one returns true. "paint" stops at the
// second, while "cursor" passes two and reaches the third. Text that is not a JSON object, such as
// "[1,2]", reaches none of them.
TEST_F(ChannelTest, FirstHandlerThatTakesAMessageEndsTheOffer) {
    start();
    std::vector<std::string> calls;
    channel->addHandler([&](const SxChannel::Msg& m) {
        calls.push_back("ignores " + m.getAction());
        return false;
    });
    channel->addHandler([&](const SxChannel::Msg& m) {
        calls.push_back("first " + m.getAction());
        return m.getAction() == "paint";
    });
    channel->addHandler([&](const SxChannel::Msg& m) {
        calls.push_back("second " + m.getAction());
        return true;
    });
    receiver->deliver("{\"a\":\"paint\",\"id\":4}");
    receiver->deliver("{\"a\":\"cursor\"}");
    receiver->deliver("not json");
    receiver->deliver("[1,2]");
    EXPECT_EQ(calls, (std::vector<std::string>{"ignores paint", "first paint", "ignores cursor",
                                               "first cursor", "second cursor"}));
}

// The three kinds of handler share one id sequence. After 2 is removed the next id is 4, so an old
// id kept by a caller cannot remove a newer handler.
TEST_F(ChannelTest, HandlerIdsAreNeverReusedAndRemoveOnlyTheirOwnEntry) {
    start();
    int rawCalls = 0;
    int messageCalls = 0;
    const int message = channel->addHandler([&](const SxChannel::Msg&) { return ++messageCalls, true; });
    const int raw = channel->addRawHandler([&](const char*, size_t) { return ++rawCalls, true; });
    const int drop = channel->addConnectionDropHandler([] {});
    EXPECT_EQ(message, 1);
    EXPECT_EQ(raw, 2);
    EXPECT_EQ(drop, 3);
    channel->removeHandler(raw);
    channel->removeHandler(99);  // unknown: nothing changes
    EXPECT_EQ(channel->addRawHandler([&](const char*, size_t) { return true; }), 4);
    channel->removeHandler(4);
    receiver->deliverRaw("bytes");
    receiver->deliver("{\"a\":\"x\"}");
    EXPECT_EQ(rawCalls, 0);
    EXPECT_EQ(messageCalls, 1);
}

// The exception must not come out of deliverRaw(), or the test itself would fail. "a" stops at the
// throwing handler; once that one is removed by its id, 1, "b" reaches the other.
TEST_F(ChannelTest, HandlerThatThrowsEndsTheDispatchOfThatPayloadOnly) {
    start();
    int later = 0;
    channel->addRawHandler([](const char*, size_t) -> bool { throw std::runtime_error("x"); });
    channel->addRawHandler([&](const char*, size_t) { return ++later, true; });
    receiver->deliverRaw("a");
    EXPECT_EQ(later, 0);
    channel->removeHandler(1);
    receiver->deliverRaw("b");
    EXPECT_EQ(later, 1);
}

TEST_F(ChannelTest, SecondInitWithConfigFailsAndChangesNothing) {
    start();
    SxChannel::Config other;
    other.senderPath = "/elsewhere";
    other.sendOnly = true;
    EXPECT_FALSE(channel->initWithConfig(other));
    // start() sets no path, so an empty one shows that the first configuration is still in place.
    EXPECT_EQ(channel->getConfig().senderPath, "");
    EXPECT_FALSE(channel->getConfig().sendOnly);
}

TEST_F(ChannelTest, SenderThatCannotStartFailsTheChannelWithoutReceiveThread) {
    sender = RefPtr<RecordingSender>(new RecordingSender());
    sender->setInitResult(false);
    receiver = RefPtr<ScriptedReceiver>(new ScriptedReceiver());
    SxChannelFactory::CreateChannel(channel);
    config.sender = sender;
    config.receiver = receiver;
    EXPECT_FALSE(channel->initWithConfig(config));
    channel.reset();
    // The flag is set as soon as the receiver's wait is entered, so false after the channel is
    // gone means that no thread got there.
    EXPECT_FALSE(receiver->hasWaited());
}

TEST_F(ChannelTest, SendsGoThroughTheQueueInOrderAndShutdownComesLast) {
    start(true);
    channel->send(SxChannel::Msg("one"));
    // The length of 9 is passed because the text holds a zero byte; without it the string would
    // end after "raw".
    channel->send(std::string("raw\0bytes", 9), SxChannel::ePayloadRaw);
    channel->send(RefPtr<SxScopedBuffer>(new SxScopedBufferString("buffer")), SxChannel::ePayloadRaw);
    channel->send(RefPtr<SxScopedBuffer>(), SxChannel::ePayloadRaw);  // nothing
    channel->shutdown();
    channel->send(SxChannel::Msg("after"));  // the sender no longer runs
    // Queued sends may still be under way, so the test lets the channel go first and relies on the
    // list being final after that.
    channel.reset();
    const auto sent = sender->sent();
    // Five sends and a shutdown leave four entries: the empty buffer and the message sent after
    // the shutdown add none. The sender records its shutdown as type -1.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], std::make_pair(0, std::string("{\n\t\"a\" : \"one\"\n}")));
    EXPECT_EQ(sent[1], std::make_pair(1, std::string("raw\0bytes", 9)));
    EXPECT_EQ(sent[2], std::make_pair(1, std::string("buffer")));
    EXPECT_EQ(sent[3], std::make_pair(-1, std::string("shutdown")));
    EXPECT_TRUE(receiver->isStopped());
}

// Whichever side reports first has to run the whole list, and the other nothing: two handlers give
// 2 drops, not 4. order is a plain vector, so the test also relies on the handlers running one
// after another.
TEST_F(ChannelTest, DropNoticedOnBothSidesAtOnceRunsDropHandlersOnce) {
    start(true);
    std::atomic<int> drops{0};
    std::vector<int> order;
    channel->addConnectionDropHandler([&] { order.push_back(1), ++drops; });
    channel->addConnectionDropHandler([&] { order.push_back(2), ++drops; });
    std::thread senderSide([&] { sender->reportDrop(); });
    receiver->reportDrop();
    senderSide.join();
    EXPECT_EQ(drops.load(), 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(channel->isSenderStarted());
    EXPECT_TRUE(receiver->isStopped());
    channel->shutdown();  // after a drop: nothing more happens
    channel.reset();
    EXPECT_EQ(drops.load(), 2);
}

// A caller may destroy what its handler captured as soon as removeHandler() returns, so the call
// has to wait for a run in progress. A handler that removes itself is the exception, since waiting
// for its own end would never finish.
TEST_F(ChannelTest, RemoveHandlerWaitsForACallInProgressUnlessCalledFromIt) {
    start();
    ZT::CondVar entered;
    ZT::CondVar release;
    const int blocking = channel->addRawHandler([&](const char*, size_t) {
        entered.signal();
        release.wait();
        return true;
    });
    std::thread dispatch([&] { receiver->deliverRaw("x"); });
    entered.wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        channel->removeHandler(blocking);
        removed = true;
    });
    // A slow remover thread cannot fail the check, as removed is then still false; the pause only
    // gives a return that comes too early time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    release.signal();
    remover.join();
    dispatch.join();
    EXPECT_TRUE(removed.load());

    int selfRemoved = 0;
    // Declared before the handler is added, because the lambda captures it by reference and reads
    // it only when a message arrives, after the assignment.
    int id = 0;
    id = channel->addHandler([&](const SxChannel::Msg&) {
        channel->removeHandler(id);
        return ++selfRemoved, true;
    });
    receiver->deliver("{\"a\":\"x\"}");
    receiver->deliver("{\"a\":\"x\"}");
    EXPECT_EQ(selfRemoved, 1);
}

// How many offers hit a short-lived handler depends on timing, so no count is checked; the case
// passes by running to its end.
TEST_F(ChannelTest, HandlerAddedOrRemovedDuringADispatchIsSafe) {
    start();
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread churn([&] {
        while (!stop.load()) {
            const int id = channel->addHandler([&](const SxChannel::Msg&) { return ++seen, false; });
            channel->removeHandler(id);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        receiver->deliver("{\"a\":\"x\"}");
    }
    stop = true;
    churn.join();
    SUCCEED() << seen.load() << " offers reached a short-lived handler";
}

// The fixture's reference goes while the channel is still running its drop handlers, so the
// channel and this lambda must stay usable until the call has returned.
TEST_F(ChannelTest, ChannelReleasedByItsOwnDropHandlerEndsCleanly) {
    start(true);
    std::atomic<bool> ran{false};
    channel->addConnectionDropHandler([&] {
        channel.reset();  // the last reference goes on the receive side's thread
        ran = true;
    });
    std::thread receiveSide([&] { receiver->reportDrop(); });
    receiveSide.join();
    EXPECT_TRUE(ran.load());
    // The sender is queued, so its shutdown entry may come from another thread after the drop has
    // returned, and no channel is left to wait on.
    EXPECT_TRUE(eventually([&] { return sender->sent().size() == 1; }));
}

class HeartbeatTest : public ChannelTest {
  protected:
    void SetUp() override { ZT::TaskClock::install(clock); }
    // The order matters: the channel goes first, then the job pools whose runs may still read the
    // clock, and the manual clock is taken out last.
    void TearDown() override {
        channel.reset();
        ZT::JobManager::getInstance().shutDownAndDestroy();
        ZT::TaskClock::install(nullptr);
    }
    size_t heartbeats() {
        size_t count = 0;
        for (const auto& sent : sender->sent()) {
            count += sent.second.find("\"heartbeat\"") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<ZT::ManualTaskClock> clock = std::make_shared<ZT::ManualTaskClock>(1000000);
};

TEST_F(HeartbeatTest, EveryFiveSecondsOnTheDrivenClockAndNoneAfterShutdown) {
    ZT::ScheduledTaskManager scheduler(false);
    config.heartbeat = true;
    sender = RefPtr<RecordingSender>(new RecordingSender());
    receiver = RefPtr<ScriptedReceiver>(new ScriptedReceiver());
    SxChannelFactory::CreateChannel(channel);
    // Must come before initWithConfig(), which is where the heartbeat task is scheduled: the count
    // is 1 straight after it.
    channel->setHeartbeatScheduler(&scheduler);
    config.sender = sender;
    config.receiver = receiver;
    ASSERT_TRUE(channel->initWithConfig(config));
    EXPECT_EQ(scheduler.getScheduledTaskCount(), 1u);
    RefPtr<ZT::ScheduledTask> task = channel->getHeartbeatTask();
    ASSERT_FALSE(task.isNull());
    // A run has finished once its task is idle again; its end time counts for the next.
    const auto ranTimes = [&](size_t count) {
        return eventually([&] { return heartbeats() == count && !task->isSubmitted(); });
    };

    // A periodic task runs once its period has passed since it was scheduled, then a period
    // after each run.
    clock->advance(SxChannel::kHeartbeatSeconds + 1);
    scheduler.runPass();
    ASSERT_TRUE(ranTimes(1));
    EXPECT_EQ(sender->sent()[0].second, "{\n\t\"a\" : \"heartbeat\"\n}");
    // The period counts from the end of the last run: one second short of it brings no beat, and
    // the single second added below brings the second one.
    clock->advance(SxChannel::kHeartbeatSeconds - 1);
    scheduler.runPass();
    EXPECT_TRUE(ranTimes(1));
    clock->advance(1);
    scheduler.runPass();
    ASSERT_TRUE(ranTimes(2));

    channel->shutdown();
    // Two whole periods would be enough for another beat if the task were still active.
    clock->advance(SxChannel::kHeartbeatSeconds * 2);
    scheduler.runPass();
    EXPECT_EQ(scheduler.getScheduledTaskCount(), 0u);
    channel.reset();  // waits for a heartbeat run that holds the channel
    EXPECT_EQ(heartbeats(), 2u);
}

}  // namespace
}  // namespace SX_2_3
