/*
 * Checks that a remote configuration document is fetched, verified against its signature and
 * turned into push messages, or rejected with a fixed text. The fixture runs a local configuration
 * service: serve sets the messages and the Shape of the next answers, and query sends the request
 * and waits for the promise. A test therefore calls serve before query and then looks at the
 * settled promise. The failure test also reads the log, because different causes share one
 * rejection text.
 */
#include "service/analytics/RemoteConfiguration.h"

#include <string>

#include <gtest/gtest.h>
#include <log4cpp/Priority.hh>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "model/QvPushMessages.h"
#include "testing/FakeConfigurationService.h"
#include "testing/HttpTestServer.h"
#include "testing/Log4CppCapture.h"
#include "testing/PromiseWait.h"

namespace {

using Plenora::QvPushMessages;
using Shape = ZT::test::FakeConfigurationService::Shape;

// The first message has no uuid, so reading it shows the default, and its text is not ASCII. The
// second carries the plain members uuid and color.
json::Array messages() {
    json::UnknownElement element;
    // The literal is split before the e because a hex escape takes as many hex digits as follow;
    // unsplit, the last escape would read \x9fe.
    json::Reader::Read(element,
                       "[{\"buttonUrl\": \"qvapp://update\", \"text\": [{\"locale\": \"de_DE\", "
                       "\"text\": \"Gr\xc3\xbc\xc3\x9f" "e\"}]}, {\"uuid\": \"m-2\", \"color\": \"red\"}]");
    return element;
}

class RemoteConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override { service.start(); }
    void TearDown() override { service.stop(); }

    RefPtr<ZT::Promise<RefPtr<QvPushMessages>>> query() {
        // The result of the wait is not returned; callers assert resolved() or rejected() on the
        // promise instead.
        auto promise = Plenora::QueryRemoteConfiguration<QvPushMessages>(
            service.pushMessagesUrl("?client=qvappservice&v=2024.0.0.21&platform=linux"),
            ZT::test::FakeConfigurationService::kPushMessagesFile);
        ZT::test::WaitForPromise(promise, "the remote configuration request");
        return promise;
    }

    ZT::test::FakeConfigurationService service;
};

TEST_F(RemoteConfigurationTest, VerifiedDocumentsResolveWithTheirMessages) {
    // Indentation and the way characters are escaped may differ from the signed text without
    // breaking the signature. The order of members may not, as the SwappedMembers case below
    // shows.
    for (Shape shape : {Shape::Signed, Shape::Reindented, Shape::UnicodeEscapes}) {
        service.serve(messages(), shape);
        auto promise = query();
        ASSERT_TRUE(promise->resolved()) << static_cast<int>(shape) << ": "
                                         << promise->error().message;
        const RefPtr<QvPushMessages> record = promise->getResult();
        ASSERT_TRUE(record->messages);
        ASSERT_EQ(record->messages->size(), 2u);
        // The served message has no uuid; this is the value the record then holds.
        EXPECT_EQ(record->messages->at(0).uuid, "PushMessageId");
        EXPECT_EQ(record->messages->at(0).text->at(0).text, "Gr\xc3\xbc\xc3\x9f" "e");
        EXPECT_EQ(record->messages->at(1).color, "red");
    }
    // The query the service sends arrives as sent.
    const auto queries = service.queries();
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back().at("client"), "qvappservice");
    EXPECT_EQ(queries.back().at("v"), "2024.0.0.21");
    EXPECT_EQ(queries.back().at("platform"), "linux");

    // A signed empty list resolves to a list that is present and empty.
    service.serve(json::Array(), Shape::Signed);
    auto empty = query();
    ASSERT_TRUE(empty->resolved());
    ASSERT_TRUE(empty->getResult()->messages);
    EXPECT_TRUE(empty->getResult()->messages->empty());

    // A document without the list also resolves, but leaves messages null, so code that uses the
    // record has to test the pointer before asking for a size.
    service.serve(messages(), Shape::WithoutMessages);
    auto none = query();
    ASSERT_TRUE(none->resolved());
    EXPECT_FALSE(none->getResult()->messages);
}

TEST_F(RemoteConfigurationTest, FailuresRejectWithTheirTexts) {
    struct Case {
        Shape shape;
        const char* rejection;
        // The first three cases reject with the same text, so the logged line is what tells a bad
        // signature from a body of the wrong type.
        const char* logged;  // on "rxconfig" or "main"
    } cases[] = {
        {Shape::SwappedMembers, "failed to deserialize",
         "QvPushMessages is not authentic. Signature failed."},
        {Shape::Unsigned, "failed to deserialize",
         "QvPushMessages is not authentic. Signature failed."},
        {Shape::ArrayBody, "failed to deserialize", "Error deserializing response"},
        {Shape::NotFound, "config request failed",
         "remote config [qva_push_messages.json] error: rc: 404"},
    };
    for (const Case& c : cases) {
        // The captures live for one case only, so a line logged by an earlier case cannot satisfy
        // this one.
        ZT::test::Log4CppCapture config("rxconfig");
        ZT::test::Log4CppCapture main("main");
        service.serve(messages(), c.shape);
        auto promise = query();
        ASSERT_TRUE(promise->rejected()) << c.rejection;
        EXPECT_EQ(promise->error().message, c.rejection);
        EXPECT_TRUE(config.contains(c.logged) || main.contains(c.logged)) << c.logged;
    }
}

// The HTTP client answers an unreachable server with a response without a status.
TEST(RemoteConfiguration, UnreachableServiceFailsTheRequest) {
    // Started once to get an address with a real port, then stopped, so that nothing answers there
    // when the request is made.
    ZT::test::HttpTestServer closed;
    closed.start();
    const std::string url = closed.url("/config/qva_push_messages.json");
    closed.stop();
    auto promise = Plenora::QueryRemoteConfiguration<QvPushMessages>(url, "qva_push_messages.json");
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the remote configuration request"));
    ASSERT_TRUE(promise->rejected());
    EXPECT_EQ(promise->error().message, "config request failed");
}

}  // namespace
