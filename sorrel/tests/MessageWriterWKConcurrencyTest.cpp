#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sorrel/webkit/SxMessageWriterWK.h"
#include "testing/RecordingSchemeTask.h"

using SX_2_3::SxMessageWriterWK;
using ZT::test::RecordingSchemeTask;

namespace {

// A job writes while the main thread cancels, as when the page stops a load: the writer's state
// stays consistent and nothing is sent once the cancel has been seen.
TEST(MessageWriterWKConcurrencyTest, CancelWhileAJobWritesStopsTheOutput) {
    constexpr int kRounds = 20;
    constexpr int kChunks = 200;
    for (int round = 0; round < kRounds; ++round) {
        RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask("sxtp://localhost/content/x"));
        RefPtr<SxMessageWriterWK> writer(new SxMessageWriterWK(task));
        std::atomic<int> written{0};
        std::thread job([&] {
            writer->setMimeType("text/plain");
            for (int i = 0; i < kChunks; ++i) {
                writer->addToMessage(std::string("chunk"));
                written.fetch_add(1);
            }
            writer->closeMessage();
        });
        while (written.load() < round * kChunks / kRounds) {
            std::this_thread::yield();
        }
        SxMessageWriterWK::CancelTask(task.get());
        const size_t callsAtCancel = task->calls().size();
        job.join();
        writer.reset();

        const std::string trace = task->trace();
        EXPECT_EQ(trace.find('E'), std::string::npos);
        // Only the delivery under way when the cancel came (a response and its data) follows it.
        EXPECT_LE(task->calls().size(), callsAtCancel + 2);
        if (!trace.empty()) {
            EXPECT_EQ(trace[0], 'R');
        }
    }
}

// The last handle goes on a job thread, which ends the answer there, while the main thread
// cancels the task: either the cancel comes first and nothing more is sent, or the answer ends
// whole; never a finish after a cancel was seen to take effect, nor a race on the writer's state.
TEST(MessageWriterWKConcurrencyTest, CancelWhileTheLastHandleGoesEndsTheAnswerOnce) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        RefPtr<RecordingSchemeTask> task(new RecordingSchemeTask("sxtp://localhost/content/y"));
        RefPtr<SxMessageWriterWK> writer(new SxMessageWriterWK(task));
        writer->setMimeType("text/plain");
        std::atomic<bool> go{false};
        std::atomic<bool> started{false};
        std::thread job([&go, &started, held = writer]() mutable {
            while (!go.load()) {
                std::this_thread::yield();
            }
            held->addToMessage(std::string("body"));
            started.store(true);
            held.reset();
        });
        writer.reset();
        go.store(true);
        while (!started.load()) {
            std::this_thread::yield();
        }
        SxMessageWriterWK::CancelTask(task.get());
        job.join();

        const std::string trace = task->trace();
        EXPECT_TRUE(trace == "RD" || trace == "RDF") << trace;
    }
}

}  // namespace
