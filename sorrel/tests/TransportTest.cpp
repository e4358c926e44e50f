/*
 * Sends messages between endpoints registered with one transport and checks who receives them, on
 * which thread and in what order, including what happens around removal and shutdown. Recording
 * endpoints note the sender, address, text and thread of each delivery. A delivery made on the
 * calling thread can be checked as soon as sendMessage returns; one made elsewhere has to be
 * awaited, with ServeUIThreadUntil for the UI thread and waitForCount for pool threads. The last
 * test covers the writer pool, which needs no transport.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "sorrel/api/SxEndpointMessageQueue.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxMessageWriterPool.h"
#include "sorrel/api/SxTransport.h"
#include "testing/RecordingEndpoint.h"
#include "testing/UIThreadPump.h"
#include "testing/RecordingWriter.h"

using SX_2_3::SxFastLane;
using SX_2_3::SxMessageWriterPool;
using SX_2_3::SxTransport;
using ZT::test::RecordingEndpoint;

namespace {

// An upper limit for waiting on another thread. A wait ends as soon as its event happens, so the
// full time is spent only when a test fails.
constexpr auto kWait = std::chrono::seconds(10);

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override { transport = RefPtr<SxTransport>(new SxTransport()); }
    void TearDown() override {
        // The transport goes while the job manager still exists. The endpoints that test bodies
        // hold in local variables have been let go by then.
        transport.reset();
        ZT::JobManager::destroyInstance();
    }

    // Returns a reference to the endpoint it registers, so a test can send as that endpoint and
    // also inspect what it received. An id already in use makes addEndPoint throw.
    RefPtr<RecordingEndpoint> add(const std::string& id) {
        RefPtr<RecordingEndpoint> endpoint(new RecordingEndpoint(id));
        transport->addEndPoint(endpoint);
        return endpoint;
    }

    RefPtr<SxTransport> transport;
};

}  // namespace

TEST_F(TransportTest, UnknownAddresseesFailUnlessARelayTakesThem) {
    RefPtr<RecordingEndpoint> a = add("a");
    EXPECT_FALSE(a->sendMessage("nobody", "m1"));
    RefPtr<RecordingEndpoint> relay = add("relay");
    // From here the relay accepts an address that is nobody's id, so a send that would otherwise
    // fail succeeds.
    relay->relayFor("remote.view");
    EXPECT_TRUE(a->sendMessage("remote.view", "m2"));
    ASSERT_EQ(relay->count(), 1u);
    EXPECT_EQ(relay->received()[0].from, "a");
    EXPECT_EQ(relay->received()[0].to, "remote.view");  // the address the sender used
    EXPECT_EQ(relay->received()[0].text, "m2");
}

TEST_F(TransportTest, BroadcastReachesEveryOtherEndpoint) {
    RefPtr<RecordingEndpoint> a = add("a");
    // A broadcast succeeds even when there is nobody else to hear it, and the sender gets no copy
    // of its own.
    EXPECT_TRUE(a->sendMessage("broadcast", "alone"));
    EXPECT_EQ(a->count(), 0u);

    RefPtr<RecordingEndpoint> b = add("b");
    RefPtr<RecordingEndpoint> c = add("c");
    EXPECT_TRUE(b->sendMessage("broadcast", "hello"));
    EXPECT_EQ(b->count(), 0u);
    for (const auto& endpoint : {a, c}) {
        ASSERT_EQ(endpoint->count(), 1u);
        EXPECT_EQ(endpoint->received()[0].from, "b");
        // The address stays "broadcast", so a receiver can tell it from a message sent to its own
        // id.
        EXPECT_EQ(endpoint->received()[0].to, "broadcast");
    }
}

// An endpoint with no handler target set belongs to the UI thread. The test sends once from that
// thread and once from another to show both ways of delivery.
TEST_F(TransportTest, UIEndpointsGetMessagesOnTheUIThread) {
    RefPtr<RecordingEndpoint> sender = add("sender");
    RefPtr<RecordingEndpoint> ui = add("ui");
    ASSERT_TRUE(sender->sendMessage("ui", "inline"));
    ASSERT_EQ(ui->count(), 1u);  // before sendMessage returned
    EXPECT_EQ(ui->received()[0].thread, std::this_thread::get_id());

    std::thread worker([&] { EXPECT_TRUE(sender->sendMessage("ui", "later")); });
    // After the join sendMessage has returned for certain, and nothing has served the UI thread
    // since, so the count of 1 below does not depend on timing.
    worker.join();
    EXPECT_EQ(ui->count(), 1u);  // waits for the UI thread
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return ui->count() == 2; }));
    EXPECT_EQ(ui->received()[1].text, "later");
    EXPECT_EQ(ui->received()[1].thread, std::this_thread::get_id());
}

TEST_F(TransportTest, WorkerTargetsGetJobsAndStrandTargetsRunInlineOnTheirStrand) {
    // The strand is set up before the endpoint and the job below refer to it by name.
    ZT::JobManager::getInstance().addStrandToPool("pool.dflt", "s.bridge.test", 1);
    RefPtr<RecordingEndpoint> sender = add("sender");
    RefPtr<RecordingEndpoint> worker = add("worker");
    worker->setHandlerTarget("", "");  // the default pool, no strand
    ASSERT_TRUE(sender->sendMessage("worker", "job"));
    ASSERT_TRUE(worker->waitForCount(1, kWait));
    EXPECT_NE(worker->received()[0].thread, std::this_thread::get_id());

    RefPtr<RecordingEndpoint> stranded = add("stranded");
    stranded->setHandlerTarget("pool.dflt", "s.bridge.test");
    std::atomic<bool> deliveredBeforeReturn{false};
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([&] {
        sender->sendMessage("stranded", "on the strand");
        // Read on the strand straight after sending. Had the message been posted to the same
        // strand as a job, it would still be waiting behind this one and the count would be 0.
        deliveredBeforeReturn = stranded->count() == 1;
        return ZT::eJobSuccess;
    }), "pool.dflt", "s.bridge.test", 0);
    ASSERT_TRUE(stranded->waitForCount(1, kWait));
    // waitForCount can return while the job is between the delivery and this assignment, so the
    // flag is awaited separately.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return deliveredBeforeReturn.load(); }));
}

TEST_F(TransportTest, QueuedMessagesWaitInOrderForProcessQueue) {
    RefPtr<RecordingEndpoint> sender = add("sender");
    RefPtr<RecordingEndpoint> held = add("held");
    held->setShouldQueueHandlerMessages(true);
    for (const char* text : {"1", "2", "3"}) {
        ASSERT_TRUE(sender->sendMessage("held", text));
    }
    // For a queued message true means accepted, not delivered; a broadcast joins the same queue as
    // the three direct messages.
    EXPECT_TRUE(sender->sendMessage("broadcast", "b"));
    EXPECT_EQ(held->count(), 0u);
    ASSERT_EQ(held->getMessageQueue()->size(), 4u);

    // A message queued while the queue is being delivered waits for the next call.
    held->setReply([&](const RecordingEndpoint::Received& message) {
        // Adds a fifth message from within the delivery of the first. The running call hands over
        // only the four it found, which leaves one in the queue.
        if (message.text == "1") {
            sender->sendMessage("held", "during");
        }
        return std::string();
    });
    held->getMessageQueue()->processQueue();
    ASSERT_EQ(held->count(), 4u);
    EXPECT_EQ(held->received()[0].text, "1");
    EXPECT_EQ(held->received()[2].text, "3");
    EXPECT_EQ(held->received()[3].to, "broadcast");
    EXPECT_EQ(held->getMessageQueue()->size(), 1u);
    held->getMessageQueue()->processQueue();
    EXPECT_EQ(held->received().back().text, "during");
    EXPECT_EQ(held->getMessageQueue()->size(), 0u);
}

TEST_F(TransportTest, ADuplicateIdThrowsAndTheFirstStays) {
    RefPtr<RecordingEndpoint> first = add("same");
    RefPtr<RecordingEndpoint> second(new RecordingEndpoint("same"));
    // Caught by hand, not with EXPECT_THROW, so that the text and the id in it can be compared.
    try {
        transport->addEndPoint(second);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Attempt to register duplicate endpoint same");
    }
    // The rejected endpoint has no transport to send through, although another endpoint with its
    // id is registered.
    EXPECT_FALSE(second->sendMessage("same", "x"));  // never registered
    RefPtr<RecordingEndpoint> sender = add("sender");
    ASSERT_TRUE(sender->sendMessage("same", "to the first"));
    EXPECT_EQ(first->count(), 1u);
    transport->addEndPoint(RefPtr<RecordingEndpoint>());  // ignored
}

TEST_F(TransportTest, EndpointFailuresStayWithTheEndpoint) {
    RefPtr<RecordingEndpoint> sender = add("sender");
    RefPtr<RecordingEndpoint> failing = add("failing");
    failing->setThrows(true);
    // The receiver's exception does not reach the sender, who still sees success. The count shows
    // that the endpoint really was called.
    EXPECT_TRUE(sender->sendMessage("failing", "x"));
    EXPECT_EQ(failing->count(), 1u);
}

TEST_F(TransportTest, RemovingAnEndpointWaitsForItsDelivery) {
    RefPtr<RecordingEndpoint> sender = add("sender");
    RefPtr<RecordingEndpoint> slow = add("slow");
    // Delivery has to happen on a pool thread: on the UI thread it would run inside sendMessage,
    // and the blocked endpoint would hang the test itself.
    slow->setHandlerTarget("pool.dflt", "");
    slow->block();
    ASSERT_TRUE(sender->sendMessage("slow", "held"));
    // Waits until the delivery has begun, so that the removal meets one in progress and not merely
    // a queued job.
    ASSERT_TRUE(slow->waitInDelivery(kWait));

    std::atomic<bool> removed{false};
    std::atomic<bool> deliveryWasDone{false};
    std::thread remover([&] {
        transport->removeEndPoint(slow);
        // A wait of zero only asks whether a delivery is running at this moment. The answer must
        // be no as soon as removeEndPoint returns, because its caller may then take apart what the
        // endpoint uses.
        deliveryWasDone = !slow->waitInDelivery(std::chrono::milliseconds(0));
        removed = true;
    });
    // Give the remover time to reach the record's lock; it must not get past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    slow->release();
    remover.join();
    EXPECT_TRUE(deliveryWasDone.load());
    // Removal cuts both directions: the endpoint can neither be reached nor send.
    EXPECT_FALSE(sender->sendMessage("slow", "after"));
    EXPECT_FALSE(slow->sendMessage("sender", "from a removed endpoint"));
}

TEST_F(TransportTest, NothingArrivesAfterTheTransportIsGone) {
    RefPtr<RecordingEndpoint> sender = add("sender");
    RefPtr<RecordingEndpoint> ui = add("ui");
    std::thread worker([&] { sender->sendMessage("ui", "queued as a job"); });
    worker.join();
    // The worker's message is already posted as a job but has not run, since nothing has served
    // the UI thread yet. When the pump runs that job, it must find the transport gone and drop the
    // message.
    transport.reset();
    ZT::test::PumpUIThread();
    EXPECT_EQ(ui->count(), 0u);
    EXPECT_FALSE(sender->sendMessage("ui", "no transport"));
}

TEST_F(TransportTest, OneFastLanePerTransport) {
    EXPECT_FALSE(transport->isFastLaneInstalled());
    // Installing null changes nothing and does not use up the single place, so the real lane can
    // still go in.
    transport->installFastLane(RefPtr<SxFastLane>());
    EXPECT_FALSE(transport->isFastLaneInstalled());
    RefPtr<SxFastLane> lane(new SxFastLane(SxFastLane::eFastLaneLocal));
    transport->installFastLane(lane);
    // The second lane is refused although it is a different object, and the first stays installed.
    EXPECT_THROW(transport->installFastLane(RefPtr<SxFastLane>(new SxFastLane(SxFastLane::eFastLaneLocal))),
                 std::runtime_error);
    EXPECT_EQ(transport->getFastLane().get(), lane.get());
}

TEST(MessageWriterPool, IdsRunToAMillionThenWrapToZero) {
    SxMessageWriterPool pool;
    RefPtr<ZT::MessageWriter> writer(new ZT::test::RecordingWriter());
    // A null writer gives -1 and uses up no id: the next install still returns 1.
    EXPECT_EQ(pool.installWriter(RefPtr<ZT::MessageWriter>()), -1);
    int32_t id = 0;
    for (int32_t expected = 1; expected <= SxMessageWriterPool::kMaxWriterId; ++expected) {
        id = pool.installWriter(writer);
        if (id != expected) {
            ADD_FAILURE() << "install " << expected << " gave " << id;
            break;
        }
        // Passing false takes the writer out again, so the pool does not grow to a million entries
        // on the way to the wrap.
        pool.getWriter(id, false);
    }
    EXPECT_EQ(id, 1000000);
    // Counting starts at 1, so 0 is first given out after the wrap.
    EXPECT_EQ(pool.installWriter(writer), 0);
    EXPECT_EQ(pool.installWriter(writer), 1);

    // The flag decides whether the writer stays: reading id 0 with true keeps it, reading it with
    // false removes it, and the next read finds null. Negative ids and ids whose writer was taken
    // out give null as well.
    EXPECT_EQ(pool.getWriter(0, true).get(), writer.get());
    EXPECT_EQ(pool.getWriter(0, false).get(), writer.get());
    EXPECT_TRUE(pool.getWriter(0, false).isNull());
    EXPECT_TRUE(pool.getWriter(-1, false).isNull());
    EXPECT_TRUE(pool.getWriter(77, false).isNull());
    // What remains is the writer installed under id 1 after the wrap.
    EXPECT_EQ(pool.size(), 1u);
}
