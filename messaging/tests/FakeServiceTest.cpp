// The fake service in a process of its own, answered by the real client connection.
#include "testing/FakeService.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "testing/FakeSignedSession.h"

namespace {

// Runs the fake service in a child until the parent closes its end of `stop`.
pid_t startServiceProcess(int ready[2], int stop[2]) {
    // The fork comes before the parent opens any connection; the parent returns at once with the
    // child's pid, or -1 on failure, and only the child goes on below.
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    ::close(ready[0]);
    ::close(stop[1]);
    ZT::test::FakeSignedSession::installLookup();
    ZT::test::FakeService service({
        {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, "{\"tessel.api.version\":\"2.0\"}"},
        {"/tessel/v1/useraccount/login", ZT::eServerRequestPost, 0, "{\"signed\":\"in\"}"},
        {"/tessel/v1/products/list", ZT::eServerRequestPost, 404, "{\"products\":[]}"},
    });
    // One byte tells the parent how the start went: 1 for listening, 0 for failed.
    const char status = service.start() ? 1 : 0;
    (void)::write(ready[1], &status, 1);
    // The read blocks until the last write end of the pipe is closed. That is why the child closed
    // its own copy of stop[1] above; with it open, the end of file would never come.
    char byte;
    (void)::read(stop[0], &byte, 1);
    // Stopped by hand because _exit runs no destructors. _exit also keeps the child from returning
    // into the test runner it was forked from.
    service.stop();
    ::_exit(0);
}

TEST(FakeService, AnswersCannedRepliesToAnotherProcess) {
    int ready[2];
    int stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = startServiceProcess(ready, stop);
    ASSERT_GT(child, 0);
    char started = 0;
    // Waits for the child's status byte, so no client connects before the service has started.
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    ASSERT_EQ(started, 1);

    const TesselAuthSession signedSession = ZT::test::FakeSignedSession::session();
    // With errorKind 0 the reply is the expected text; otherwise it is the detail expected in the
    // exception. The 404 entry thus still delivers its body, while a path with no canned reply
    // gives the same kind with an empty detail.
    struct Call {
        const char* resource;
        const TesselAuthSession* session;
        std::string reply;
        int errorKind;
    } calls[] = {
        {"/tessel/v1/handshake", nullptr, "{\"tessel.api.version\":\"2.0\"}", 0},
        {"/tessel/v1/useraccount/login", &signedSession, "{\"signed\":\"in\"}", 0},
        {"/tessel/v1/products/list", nullptr, "{\"products\":[]}",
         TesselConnectionException::kNotFound},
        {"/tessel/v1/nowhere", nullptr, "", TesselConnectionException::kNotFound},
    };
    for (const Call& call : calls) {
        // A fresh connection for each call, so a failed one cannot affect the next.
        TesselConnection connection(ZT::ServiceSocketPath());
        try {
            connection.connect();
            auto reply = connection.send(TesselCommand(std::string(call.resource)),
                                         _JSON_BUILDER_KX().int32("client_pid", 1), kx_action_post,
                                         call.session, call.session != nullptr);
            // Reached only when send did not throw, so a case that expects an error fails here.
            EXPECT_EQ(call.errorKind, 0) << call.resource;
            EXPECT_EQ(reply->getText(), call.reply);
        } catch (const TesselConnectionException& error) {
            EXPECT_EQ(error.getKind(), call.errorKind) << call.resource << ": " << error.what();
            EXPECT_EQ(error.getDetail(), call.reply);
        }
    }

    ::close(stop[1]);
    // Closing the parent's write end above ends the child's read; waitpid then collects the child,
    // which must have exited by itself and not by a signal.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(stop[0]);
}

TEST(FakeService, RecordsWhatItWasAsked) {
    ZT::test::FakeService service(
        {{"/qvo/v1/kvp/key", ZT::eServerRequestGet, 0, "{\"value\":\"v\"}"}});
    ASSERT_TRUE(service.start());
    TesselConnection connection(ZT::ServiceSocketPath());
    connection.connect();
    EXPECT_EQ(connection
                  .send(TesselCommand("/qvo/v1/kvp/key?value=x"), _JSON_BUILDER_KX(), kx_action_get,
                        nullptr, false)
                  ->getText(),
              "{\"value\":\"v\"}");
    ASSERT_EQ(service.received().size(), 1u);
    // The query is not part of the recorded path, and the canned entry without "?value=x" still
    // matched.
    EXPECT_EQ(service.received()[0].path, "/qvo/v1/kvp/key");
    EXPECT_EQ(service.received()[0].action, ZT::eServerRequestGet);
}

TEST(FakeService, HoldsRepliesAndStartsAgainAfterAStop) {
    ZT::test::FakeService service({{"/qvo/v1/kvp/key", ZT::eServerRequestGet, 0, "{}"}});
    ASSERT_TRUE(service.start());
    const auto ask = [] {
        TesselConnection connection(ZT::ServiceSocketPath());
        connection.connect();
        return connection
            .send(TesselCommand("/qvo/v1/kvp/key"), _JSON_BUILDER_KX(), kx_action_get, nullptr,
                  false)
            ->getText();
    };
    service.holdReplies("/qvo/v1/kvp/key", true);
    std::string heldReply;
    // The request needs its own thread, as it blocks until the reply is released.
    std::thread client([&] { heldReply = ask(); });
    ASSERT_TRUE(service.waitForHeld(1, std::chrono::seconds(20)));
    // The client assigns this string only after its reply arrives, so it is still empty while the
    // request is held.
    EXPECT_TRUE(heldReply.empty());
    service.releaseHeld();
    client.join();
    EXPECT_EQ(heldReply, "{}");

    // Holding is switched off before the restart; otherwise the last ask would wait for a release
    // that never comes.
    service.holdReplies("/qvo/v1/kvp/key", false);
    service.stop();
    EXPECT_THROW(ask(), TesselConnectionException);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(ask(), "{}");
    // The log survives the restart: the held request and the last one make 2, and the one sent
    // while stopped never arrived.
    EXPECT_EQ(service.received().size(), 2u);
}

}  // namespace
