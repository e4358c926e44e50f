/*
 * Runs the analytics requests of ServiceClientBase against a FakeService and checks both what the
 * caller gets back and what was sent. A table of three calls, each with its path, operation name
 * and sending lambda, lets the same checks run for session start, event and session end. The tests
 * go from no service at all, through canned replies of many shapes, to the exact request records
 * and an abort from another thread. A canned reply must be registered before the call that needs
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/picojson.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/ServiceClientBase.h"
#include "testing/CompactJson.h"
#include "testing/FakeService.h"

using Plenora::Analytics;
using Plenora::EndSessionParams;
using Plenora::FailableResponse;
using Plenora::QvAnalyticsResponse;
using Plenora::QVErrorResponse;
using Plenora::ServiceClientBase;
using ZT::test::CannedReply;
using ZT::test::FakeService;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One of the three requests, as the service client sends it.
struct AnalyticsCall {
    const char* path;
    // The client must put this name into errorDomain, whether the connection failed or the reply
    // was bad.
    const char* operation;
    // A plain function pointer is enough because the lambdas in kCalls capture nothing.
    FailableResponse<QvAnalyticsResponse> (*send)(const ServiceClientBase& client);
};

// The order matters: RepliesBecomeResponsesOrErrors uses the same index for kInvalid, and
// RequestsCarrySortedRecords expects the requests in this sequence.
const AnalyticsCall kCalls[] = {
    {Analytics::kStartSessionPath, "QvAnalytics.initSession",
     [](const ServiceClientBase& client) {
         // The numbers arrive as versionMajor 2024, versionMinor 0, versionBug 3 and versionBuild
         // 21.
         return client.initAnalyticsSession("net.veltro.app-manager", "production", 2024, 0, 3,
                                            21, "Veltro Application Manager", "sig", "en_US");
     }},
    {Analytics::kStoreEventPath, "QvAnalytics.submitEvent",
     [](const ServiceClientBase& client) {
         // Given as b before a, and the expected record keeps it so: member names are sorted, the
         // list of parameters is not.
         return client.submitAnalyticsEvent("s-1", "net.veltro.app-manager.start",
                                            {{"b", "2"}, {"a", "1"}});
     }},
    {Analytics::kEndSessionPath, "QvAnalytics.endSession",
     [](const ServiceClientBase& client) {
         return client.endAnalyticsSession("s-1", EndSessionParams{true, true, 6});
     }},
};

// Builds an error record with or without its overview member. The shared part is left open, so the
// ending either adds overview and closes the object or closes it at once; both results are valid
// JSON.
std::string errorBody(bool complete) {
    std::string body =
        R"({"context":"ctx","details":"the details","errorCode":42,"errorDomain":"analytics",)"
        R"("identifier":"err.analytics.bad")";
    return body + (complete ? R"(,"overview":"Bad request"})" : "}");
}

// The text a failed connect gives, as the client must pass it on.
std::string connectFailureText() {
    // Connects directly, so the expected text follows the platform's own error words. This must
    // run while no service listens; a connect that succeeds falls through to the empty string,
    // which the calling test rejects.
    TesselConnection connection(ZT::ServiceSocketPath());
    try {
        connection.connect();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return std::string();
}

}  // namespace

TEST(ServiceClient, NoServiceGivesNotAvailableForEveryRequest) {
    const std::string connectText = connectFailureText();
    ASSERT_FALSE(connectText.empty());
    for (const AnalyticsCall& call : kCalls) {
        ServiceClientBase client;
        FailableResponse<QvAnalyticsResponse> response;
        // The assignment stands inside the assertion, so an exception from the client is reported
        // with the path of the call. Failures have to arrive as error values.
        ASSERT_NO_THROW(response = call.send(client)) << call.path;
        QVErrorResponse error;
        ASSERT_TRUE(response.getError(error)) << call.path;
        EXPECT_EQ(error.errorDomain, call.operation);
        EXPECT_EQ(error.identifier, "service.notavailable");
        EXPECT_EQ(error.overview, "Connection refused or Plenora service is unvailable.");
        // The connect text is passed on unchanged in details, while overview is a fixed sentence
        // and errorCode stays 0.
        EXPECT_EQ(error.details, connectText);
        EXPECT_EQ(error.errorCode, 0);
    }
}

// Sends each canned reply through each of the three requests. With status 0 the body decides: a
// session id with statusCode 0 or none is valid, and a non-zero statusCode becomes errorCode with
// statusDescription as overview. With status 400 a full error record is unpacked into the error's
// fields.
TEST(ServiceClient, RepliesBecomeResponsesOrErrors) {
    std::string notJsonError;
    {
        picojson::value ignored;
        // Taking the parser's message at run time keeps the expected overview in step with the
        // picojson in use.
        notJsonError = picojson::parse(ignored, "not json");
    }
    const std::string partialBody = errorBody(false);
    struct Case {
        const char* name;
        int16_t status;
        std::string reply;
        bool valid;
        std::string sessionId;  // of a valid response
        QVErrorResponse error;  // of a failure; errorDomain is the operation's
    } cases[] = {
        {"good reply", 0, R"({"sessionId":"s-9","statusCode":0,"statusDescription":"ok"})", true,
         "s-9", {}},
        {"status 3", 0, R"({"sessionId":"s-9","statusCode":3,"statusDescription":"denied"})",
         false, "", [] {
             QVErrorResponse e("", "", "denied");
             e.errorCode = 3;
             return e;
         }()},
        {"session id alone", 0, R"({"sessionId":"s-9"})", true, "s-9", {}},
        {"status without session id", 0, R"({"statusCode":7,"statusDescription":"no session"})",
         false, "", [] {
             // The status wins over the missing session id: 7 becomes errorCode, and the generic
             // text from kInvalid is not used.
             QVErrorResponse e("", "", "no session");
             e.errorCode = 7;
             return e;
         }()},
        {"missing status", 0, R"({"sessionId":"s-9","statusDescription":"ok"})", true, "s-9", {}},
        {"not JSON", 0, "not json", false, "", QVErrorResponse("", "", notJsonError)},
        {"not an object", 0, "[1,2]", false, "", {}},
        {"empty body", 0, "", false, "", {}},
        {"400 with a full error body", 400, errorBody(true), false, "", [] {
             QVErrorResponse e("", "err.analytics.bad", "Bad request");
             e.context = "ctx";
             e.details = "the details";
             e.errorCode = 42;
             return e;
         }()},
        {"400 with a partial error body", 400, partialBody, false, "", [&] {
             // This record lacks overview, so its identifier, context and errorCode are not taken
             // over. The overview is the connection error text built from 400 and the body, and
             // the raw body goes into details.
             QVErrorResponse e("", "",
                               ZT::FormatConnectionError(ZT::ConnectionErrorKinds::kBadParams,
                                                         400, partialBody));
             e.details = partialBody;
             return e;
         }()},
    };
    // One text for each entry of kCalls, in the same order.
    const char* const kInvalid[] = {
        "Invalid response from the service while initializing analytics session",
        "Invalid response from the service while submitting analytics event",
        "Invalid response from the service while ending analytics session",
    };

    FakeService service;
    ASSERT_TRUE(service.start());
    for (const Case& c : cases) {
        for (size_t i = 0; i < std::size(kCalls); ++i) {
            const AnalyticsCall& call = kCalls[i];
            SCOPED_TRACE(std::string(c.name) + " on " + call.path);
            // Added once per case and request while the service runs, so the path answers with the
            // reply of the current case.
            service.addReply(CannedReply{call.path, ZT::eServerRequestUpdate, c.status, c.reply});
            ServiceClientBase client;
            FailableResponse<QvAnalyticsResponse> response;
            ASSERT_NO_THROW(response = call.send(client));
            ASSERT_EQ(response.isValid(), c.valid);
            if (c.valid) {
                EXPECT_EQ(response.getValue().sessionId, c.sessionId);
                EXPECT_EQ(response.getValue().statusCode, 0);
                continue;
            }
            QVErrorResponse error;
            ASSERT_TRUE(response.getError(error));
            // True for "[1,2]" and the empty body, whose table entries hold an empty error because
            // the overview depends on the request. "not json" starts with n and keeps the parser's
            // message.
            const bool noReply = c.reply.empty() || c.reply[0] == '[';
            EXPECT_EQ(error.errorDomain, call.operation);
            EXPECT_EQ(error.overview, noReply ? std::string(kInvalid[i]) : c.error.overview);
            EXPECT_EQ(error.errorCode, c.error.errorCode);
            EXPECT_EQ(error.identifier, c.error.identifier);
            EXPECT_EQ(error.details, c.error.details);
            EXPECT_EQ(error.context, c.error.context);
        }
    }
}

TEST(ServiceClient, RequestsCarrySortedRecords) {
    // The start record takes machineUser from USER, so it is fixed before the client sends.
    ASSERT_EQ(::setenv("USER", "ada", 1), 0);
    FakeService service;
    const std::string ok = R"({"sessionId":"s-1","statusCode":0,"statusDescription":""})";
    for (const AnalyticsCall& call : kCalls) {
        service.addReply(CannedReply{call.path, ZT::eServerRequestUpdate, 0, ok});
    }
    ASSERT_TRUE(service.start());
    ServiceClientBase client;
    for (const AnalyticsCall& call : kCalls) {
        EXPECT_TRUE(call.send(client).isValid()) << call.path;
    }
    // An event without parameters must still send an empty list, as the fourth expected record
    // shows.
    EXPECT_TRUE(client.submitAnalyticsEvent("s-1", "bare", {}).isValid());

    const std::vector<ZT::test::ReceivedRequest> received = service.received();
    // This must hold before the loop below, which uses the position in received as index into the
    // four expected records.
    ASSERT_EQ(received.size(), 4u);
    const struct {
        const char* path;
        const char* content;
    } expected[] = {
        {Analytics::kStartSessionPath,
         R"({"buildDescription":"Veltro Application Manager","buildType":"production",)"
         R"("hostSignature":"sig","machineUser":"ada","productId":"net.veltro.app-manager",)"
         R"("productLocale":"en_US","versionBug":3,"versionBuild":21,"versionMajor":2024,)"
         R"("versionMinor":0})"},
        {Analytics::kStoreEventPath,
         R"({"eventName":"net.veltro.app-manager.start","parameters":[{"key":"b","value":"2"},)"
         R"({"key":"a","value":"1"}],"sessionId":"s-1"})"},
        {Analytics::kEndSessionPath,
         R"({"isPellix":true,"leaveSessionOpen":true,"pellixFeaturesUsed":6,"sessionId":"s-1"})"},
        {Analytics::kStoreEventPath, R"({"eventName":"bare","parameters":[],"sessionId":"s-1"})"},
    };
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].path, expected[i].path);
        EXPECT_EQ(received[i].action, ZT::eServerRequestUpdate);
        EXPECT_EQ(ZT::test::CompactJson(received[i].content), expected[i].content);
    }
}

TEST(ServiceClient, AbortEndsAHeldRequestAndRefusesLaterOnes) {
    FakeService service({{Analytics::kStoreEventPath, ZT::eServerRequestUpdate, 0,
                          R"({"sessionId":"s-1","statusCode":0,"statusDescription":""})"}});
    // Set before the service starts, so that the first event request is already held.
    service.holdReplies(Analytics::kStoreEventPath, true);
    ASSERT_TRUE(service.start());
    // Shared by the test and the client, so abort() can be called here while the client waits on
    // the other thread.
    auto abort = std::make_shared<Plenora::RequestAbort>();
    ServiceClientBase client;
    client.setAbort(abort);

    FailableResponse<QvAnalyticsResponse> held;
    // The thread writes held and the test reads it after join(), so no lock is needed.
    std::thread sender([&] { held = client.submitAnalyticsEvent("s-1", "e", {}); });
    // Aborting before the service holds the request would test a refusal, not the end of a request
    // in flight. The 20 seconds are an upper bound, not a delay.
    ASSERT_TRUE(service.waitForHeld(1, std::chrono::seconds(20)));
    abort->abort();
    sender.join();
    EXPECT_FALSE(held.isValid());

    const FailableResponse<QvAnalyticsResponse> later = client.submitAnalyticsEvent("s-1", "e", {});
    QVErrorResponse error;
    ASSERT_TRUE(later.getError(error));
    EXPECT_EQ(error.errorDomain, "QvAnalytics.submitEvent");
    EXPECT_EQ(error.overview, ServiceClientBase::kAbortedOverview);
    // The count is still one, so the later call was refused before it reached the service.
    EXPECT_EQ(service.received().size(), 1u);
}
