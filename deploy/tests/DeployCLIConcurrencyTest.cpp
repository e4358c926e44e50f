/*
 * Checks that a DeployCLI runs one deploy at a time when lines arrive from several threads or one
 * after another. Scripted commands hold a run open or make it fail, while IsRunning(), the start
 * outcomes and the progress listener show the state. Every asynchronous run is followed by Join()
 * or a wait on IsRunning() before its end is judged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "deploy/DeployCLI.h"
#include "deploy/ProgressListener.h"
#include "testing/ScriptedDeployCommands.h"

using ZT::DeployCLI;
using ZT::test::ScriptedDeployCommands;

namespace {

TEST(DeployCLIStart, OfTwoLinesArrivingTogetherOnlyOneStarts) {
    ZT::ProgressListener listener;
    ScriptedDeployCommands script;
    // Without the hold the first run could end before a later caller arrives, and that caller
    // would rightly start a second one.
    script.hold();
    DeployCLI cli(DeployCLI::Options().callingService(), &listener, script.commands());

    constexpr int kCallers = 8;
    std::atomic<int> started{0};
    std::atomic<int> busy{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            ZT::SocketPeer peer;
            peer.pid = 100 + i;
            const DeployCLI::StartOutcome outcome = cli.ParseAndRunAsync("dir=/x", peer);
            (outcome.busy ? busy : started) += 1;
            EXPECT_TRUE(outcome.busy || outcome.result == 0);
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // Of the 8 callers one starts and 7 are told that the runner is busy.
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(busy.load(), kCallers - 1);
    ASSERT_TRUE(script.waitForRuns(1));
    EXPECT_TRUE(cli.IsRunning());
    // Join() waits for the run to end, so the hold has to be lifted first.
    script.release();
    cli.Join();
    EXPECT_FALSE(cli.IsRunning());
    EXPECT_EQ(script.runs(), 1);
}

TEST(DeployCLIStart, RunsFollowOneAnotherAndCancelReachesTheRunningOne) {
    ZT::ProgressListener listener;
    ScriptedDeployCommands script;
    DeployCLI cli(DeployCLI::Options().callingService(), &listener, script.commands());
    // Each run's thread is joined by the next start, the last one by Join.
    for (int i = 1; i <= 5; ++i) {
        ZT::SocketPeer peer;
        peer.uid = static_cast<uint32_t>(i);
        ASSERT_FALSE(cli.ParseAndRunAsync("dir=/x", peer).busy);
        ASSERT_TRUE(script.waitForRuns(i));
        // waitForRuns() returns once the run has begun, not ended. Starting again before this loop
        // is done would be answered with busy.
        while (cli.IsRunning()) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(script.callers().back().uid, 5u);

    script.hold();
    ASSERT_EQ(cli.ParseAndRunAsync("dir=/x", ZT::SocketPeer()).result, 0);
    ASSERT_TRUE(script.waitForRuns(6));
    EXPECT_TRUE(cli.ParseAndRunAsync("dir=/y", ZT::SocketPeer()).busy);
    // No release() here: the cancel alone has to end the held run, or Join() would not return.
    cli.Cancel();
    cli.Join();
    EXPECT_EQ(script.cancels(), 1);
    std::string json;
    listener.GetJSON(json);
    EXPECT_EQ(
        json,
        R"({"progressText" : "The following error occured during installation: cancelled", "progressPercent" : -1, "error" : 11018})");
}

// Tells whether the run had ended when its failure was shown.
class EndCheckingListener : public ZT::ProgressListener {
  public:
    // Asks the runner before passing the update on, at the moment the failure is about to become
    // visible.
    void UpdateProgress(int percent, const char* text, int error) override {
        if (percent == -1 && cli != nullptr) {
            runningWhenFailed = cli->IsRunning();
        }
        ZT::ProgressListener::UpdateProgress(percent, text, error);
    }
    DeployCLI* cli = nullptr;
    // Starts as true, so the test also fails when no failure is ever shown.
    std::atomic<bool> runningWhenFailed{true};
};

TEST(DeployCLIStart, ARunShownAsFailedHasEnded) {
    EndCheckingListener listener;
    ScriptedDeployCommands script;
    script.finishWith({-1, 11005, "Failed to copy a file"});
    DeployCLI cli(DeployCLI::Options().callingService(), &listener, script.commands());
    // Set before the run starts, as the runner needs the listener first in order to be built.
    listener.cli = &cli;
    ASSERT_EQ(cli.ParseAndRunAsync("dir=/x", ZT::SocketPeer()).result, 0);
    cli.Join();
    EXPECT_FALSE(listener.runningWhenFailed);
}

}  // namespace
