/*
 * Follows a response writer from its first bytes to the answer that a page endpoint receives. A
 * body either stays in the message as a JSON string or moves to the fast lane, in which case the
 * message carries a lane entry instead; the type, the size and the lane itself decide which.
 * Closing or releasing the writer sends the answer through its handler and the API root to the
 * page. The tests then parse the text the page recorded and fetch lane payloads from the shared
 * lane.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxResponseHandler.h"
#include "sorrel/api/SxResponseWriter.h"
#include "sorrel/api/SxTransport.h"
#include "testing/RecordingEndpoint.h"

using SX_2_3::SxApiMessage;
using SX_2_3::SxApiRoot;
using SX_2_3::SxFastLane;
using SX_2_3::SxResponseHandler;
using SX_2_3::SxResponseWriter;
using SX_2_3::SxTransport;
using ZT::test::RecordingEndpoint;

namespace {

// The API root and the page's side on one transport; answers reach the page inline, as the
// test runs on the UI thread.
class ResponseWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        transport = RefPtr<SxTransport>(new SxTransport());
        lane = RefPtr<SxFastLane>(new SxFastLane(SxFastLane::eFastLaneLocal));
        transport->installFastLane(lane);
        root = RefPtr<SxApiRoot>(new SxApiRoot("view_local", "view"));
        // The name must equal the target that writer() gives its handler, or answers would not
        // find this endpoint.
        page = RefPtr<RecordingEndpoint>(new RecordingEndpoint("view"));
        transport->addEndPoint(root);
        transport->addEndPoint(page);
    }
    void TearDown() override {
        transport.reset();
        // The job manager is a process-wide instance, so it is destroyed here to keep one test's
        // state out of the next.
        ZT::JobManager::destroyInstance();
    }

    // The handler gets the root's holder, not the root, which lets a writer outlive the root. A
    // null lane is allowed and keeps the whole body in the message.
    RefPtr<SxResponseWriter> writer(const RefPtr<SxFastLane>& withLane, const std::string& tag = "tag_1") {
        RefPtr<SxResponseHandler> handler(
            new SxResponseHandler(root->getRootHolder(), "view", "/page/answers", tag));
        return RefPtr<SxResponseWriter>(new SxResponseWriter(handler, withLane));
    }
    // The answers the page got, read back.
    std::vector<SxApiMessage> answers() {
        std::vector<SxApiMessage> out;
        // Reading does not empty the page's record, so a test that loops has to clear the page or
        // look at the last answer.
        for (const auto& received : page->received()) {
            SxApiMessage message;
            EXPECT_TRUE(message.initWithJson(received.text));
            out.push_back(message);
        }
        return out;
    }
    std::string payloadOf(const SxApiMessage& message) {
        std::string payload;
        // The marker keeps a failed read apart from a payload that is really empty.
        if (!message.getStringFromFastLane(lane, payload, true)) {
            return "<none>";
        }
        return payload;
    }

    RefPtr<SxTransport> transport;
    RefPtr<SxFastLane> lane;
    RefPtr<SxApiRoot> root;
    RefPtr<RecordingEndpoint> page;
};

}  // namespace

// Text and JSON move only above 512 bytes: 512 stays and 513 goes. An image or an untyped body
// goes from its first byte, and without a lane even 100000 bytes stay in the message.
TEST_F(ResponseWriterTest, BodiesGoToTheLaneByTypeAndSize) {
    struct Case {
        const char* mimeType;  // null: none set before the bytes
        size_t bytes;
        bool withLane;
        bool toLane;
    } cases[] = {
        {"text/plain", 512, true, false},
        {"text/plain", 513, true, true},
        {"application/json", 513, true, true},
        {"text/html", 10, true, false},
        {"image/png", 1, true, true},
        {nullptr, 1, true, true},
        {"image/png", 100000, false, false},
        {nullptr, 4096, false, false},
    };
    for (const auto& c : cases) {
        const std::string context =
            std::string(c.mimeType ? c.mimeType : "(none)") + " " + std::to_string(c.bytes);
        RefPtr<SxResponseWriter> w = writer(c.withLane ? lane : RefPtr<SxFastLane>());
        if (c.mimeType != nullptr) {
            w->setMimeType(c.mimeType);
        }
        const std::string body(c.bytes, 'b');
        w->addToMessage(body);
        // Checked before closing, since the move has to happen while bytes are being added, not at
        // the end.
        EXPECT_EQ(w->isStreaming(), c.toLane) << context;
        w->closeMessage();

        const std::vector<SxApiMessage> got = answers();
        ASSERT_EQ(got.size(), 1u) << context;
        const SxApiMessage& answer = got[0];
        EXPECT_EQ(answer.getPath(), "/page/answers");
        EXPECT_EQ(answer.getTag(), "tag_1");
        EXPECT_EQ(answer.hasFastLaneData(), c.toLane) << context;
        if (c.toLane) {
            // The body must be in one place only: once it is in the lane, the message's data is
            // null.
            EXPECT_EQ(answer.getData(), json::UnknownElement(json::Null())) << context;
            EXPECT_EQ(answer.getFastLaneData().mimeType, c.mimeType ? c.mimeType : "") << context;
            EXPECT_EQ(payloadOf(answer), body) << context;
        } else {
            EXPECT_EQ(answer.getData(), json::UnknownElement(json::String(body))) << context;
        }
        // The next pass expects exactly one answer, so this one must not remain.
        page->clear();
    }
}

TEST_F(ResponseWriterTest, PiecesAfterTheMoveFollowInOrder) {
    RefPtr<SxResponseWriter> w = writer(lane);
    w->setMimeType("text/plain");
    w->addToMessage(std::string(300, 'a'));
    w->addToMessage(std::string(300, 'b'));  // 600 > 512: both go to the lane, in order
    // Once the body has moved, later pieces follow it whatever their size; a single byte kept back
    // in the message would be lost to a page reading the lane.
    w->addToMessage("c", 1);
    EXPECT_TRUE(w->isStreaming());
    // The move empties the body, so the first 300 bytes are not held twice.
    EXPECT_EQ(w->getBody(), "");
    w->closeMessage();
    EXPECT_EQ(payloadOf(answers().at(0)), std::string(300, 'a') + std::string(300, 'b') + "c");
}

// The marker is cut only from the front. "XBLOB/" alone leaves an empty type, and the same word
// further inside is kept as part of the type.
TEST_F(ResponseWriterTest, MimeTypesLoseOnlyALeadingBlobMarker) {
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"XBLOB/image/png", "image/png"},
        {"image/XBLOB/png", "image/XBLOB/png"},
        {"XBLOB/", ""},
        {"text/plain", "text/plain"},
    };
    for (const auto& c : cases) {
        RefPtr<SxResponseWriter> w = writer(RefPtr<SxFastLane>());
        w->setMimeType(c.given);
        EXPECT_EQ(w->getMimeType(), c.stored) << c.given;
    }
}

TEST_F(ResponseWriterTest, TypingABodyAsBinaryMovesItToTheLane) {
    RefPtr<SxResponseWriter> w = writer(lane);
    w->setMimeType("text/plain");
    w->addToMessage("small");
    EXPECT_FALSE(w->isStreaming());
    // The type can change after bytes were added. Five bytes of text were far below the limit, but
    // as an image they must move at once, without waiting for another append.
    w->setMimeType("XBLOB/image/png");
    EXPECT_TRUE(w->isStreaming());
    w.reset();  // released unclosed: still answers once
    const std::vector<SxApiMessage> got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getMimeType(), "image/png");
    EXPECT_EQ(payloadOf(got[0]), "small");
}

TEST_F(ResponseWriterTest, AnEmptyAppendOnlyTypesTheAnswer) {
    RefPtr<SxResponseWriter> w = writer(lane);
    // With no zero at the end, code that measured the text itself instead of using the given
    // length would read past the array.
    const char noTerminator[4] = {'a', 'b', 'c', 'd'};
    w->addToMessage(noTerminator, 0);  // length 0 adds nothing, whatever follows the bytes
    w->addToMessage(std::string());
    // No type was set here, so text/plain comes from the appends. It lets an empty answer arrive
    // as an empty JSON string with a type, not as null data.
    EXPECT_EQ(w->getMimeType(), "text/plain");
    EXPECT_EQ(w->getBody(), "");
    w->closeMessage();
    const std::vector<SxApiMessage> got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getData(), json::UnknownElement(json::String("")));
    EXPECT_EQ(got[0].getMimeType(), "text/plain");
}

// There are three occasions to send, two closes and the release, and only the first may do so,
// because the page expects one answer per tag.
TEST_F(ResponseWriterTest, ClosingTwiceAnswersOnce) {
    RefPtr<SxResponseWriter> w = writer(lane);
    w->addToMessage(std::string("{}"));
    w->closeMessage();
    w->closeMessage();
    w.reset();
    EXPECT_EQ(answers().size(), 1u);
}

TEST_F(ResponseWriterTest, AnErrorAfterAStreamedBodyDisposesTheEntry) {
    RefPtr<SxResponseWriter> w = writer(lane);
    w->setMimeType("image/png");
    w->addToMessage(std::string(64, 'p'));
    ASSERT_TRUE(w->isStreaming());
    // Copied before the error is set, so that the test can still ask the lane for the bytes after
    // the writer has given them up.
    SxFastLane::Entry entry = w->getFastLaneEntry();
    w->setError(404);
    w->closeMessage();
    const std::vector<SxApiMessage> got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getErrorCode(), 404);
    // An error answer must not point to a lane entry whose bytes have been dropped.
    EXPECT_FALSE(got[0].hasFastLaneData());
    entry.complete = true;  // even if it were readable, the bytes are gone
    EXPECT_TRUE(lane->retrieve(entry, true).isNull());
}

// With an error set, the written body serves as the error's data only while the error text is
// empty. A text that was set, "thrown" here, wins and the body is not sent.
TEST_F(ResponseWriterTest, AReasonWrittenWithAnErrorReachesThePageUnlessTheRootNamedOne) {
    struct Case {
        const char* errorText;
        const char* expected;
    };
    for (const Case& c : {Case{"", R"({"message":"missing uninstall item"})"},
                          Case{"thrown", "thrown"}}) {
        RefPtr<SxResponseWriter> w = writer(lane);
        w->setMimeType("application/json");
        w->addToMessage(R"({"message":"missing uninstall item"})");
        // The reason must still be in the message: it is JSON and well under 512 bytes, so it has
        // not moved to the lane.
        ASSERT_FALSE(w->isStreaming());
        w->setErrorText(c.errorText);
        w->setError(400);
        w->closeMessage();
        const std::vector<SxApiMessage> got = answers();
        ASSERT_FALSE(got.empty());
        // The page is not cleared between the two cases, so the last answer is the one from this
        // pass.
        EXPECT_EQ(got.back().getErrorCode(), 400);
        EXPECT_EQ(got.back().getData(), json::UnknownElement(json::String(c.expected)));
    }
}

TEST_F(ResponseWriterTest, ALaneThatWillNotBeginLeavesTheBytesInTheBody) {
    // A client lane without a channel has no storage, so every begin fails.
    RefPtr<SxFastLane> refusing(new SxFastLane(SxFastLane::eFastLaneClient));
    RefPtr<SxResponseWriter> w = writer(refusing);
    w->setMimeType("text/plain");
    // These 400 bytes fit, so the lane is not needed yet. The next append makes 800 and calls for
    // a move, and so does the image type after it. Each refusal has to leave the earlier bytes in
    // place and in order, with "z" added at the end.
    w->addToMessage(std::string(400, 'x'));
    w->addToMessage(std::string(400, 'y'));
    w->setMimeType("image/png");
    w->addToMessage("z", 1);
    EXPECT_FALSE(w->isStreaming());
    w->closeMessage();
    EXPECT_EQ(answers().at(0).getData(),
              json::UnknownElement(json::String(std::string(400, 'x') + std::string(400, 'y') + "z")));
}

TEST_F(ResponseWriterTest, AnswersWithoutAWayBackOrRootGoNowhere) {
    // The temporary writer is released at the end of the statement, which would normally send its
    // answer. Here the empty tag, and below the empty path, leaves it with nowhere to go.
    writer(lane, "")->addToMessage(std::string("{}"));
    RefPtr<SxResponseHandler> noPath(new SxResponseHandler(root->getRootHolder(), "view", "", "tag_2"));
    RefPtr<SxResponseWriter>(new SxResponseWriter(noPath, lane))->addToMessage(std::string("{}"));
    EXPECT_EQ(page->count(), 0u);

    RefPtr<SxResponseWriter> late = writer(lane);
    late->addToMessage(std::string(1000, 'l'));  // in the lane
    transport->removeEndPoint(root);
    // The transport gave up the root in the line above and this drops the fixture's reference, so
    // the writer's handler is left with a holder that leads to no root.
    root.reset();
    late->closeMessage();  // the root is gone: dropped, no crash
    EXPECT_EQ(page->count(), 0u);

    ZT::ResponderChannelAttribs attributes;
    // Channel questions must still be answered after the close and without a root.
    late->getChannelAttributes(attributes);
    EXPECT_FALSE(attributes.encrypted);
    EXPECT_EQ(attributes.channelKind, "sx_api");
    EXPECT_TRUE(late->isValid());
}
