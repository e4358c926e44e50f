// Why a request failed, as the client library tells its callers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/TesselConnectionException.h"
#include "messaging/client/RequestFailure.h"
#include "messaging/client/TesselClient.h"
#include "testing/FakeService.h"

namespace {
namespace request_failure_test {

using ZTL::FailureCause;
using ZTL::RequestFailure;

// Each row sends one raw failure text through RequestFailure::FromText and checks both the cause
// it picks and the sentence describe() builds from it. The rows mix plain transport messages, JSON
// records judged by their identifier, and records whose reason sits inside another member.
TEST(RequestFailureTest, FailureTextsNameTheirCause) {
    const struct {
        // The input is either plain text or a JSON record. For
        // {"identifier":"product.not-found","details":"x"} the identifier decides, and the details
        // text does not turn up in the description.
        const char* text;
        FailureCause cause;
        // The exact text of describe(). For a disk-full failure the plain text, or the msg or
        // error value, follows after a second colon; a record with only a context member gives
        // just "Cause: the disk is full". A kOther failure without a readable reason, such as
        // {"message":"unknown"}, is described by an empty string.
        const char* line;
    } cases[] = {
        {R"({"errorDomain":"user","identifier":"user.notfound"})", FailureCause::kNotSignedIn,
         "Cause: no user is signed in (sign in with \"qv1 user login\")"},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused",
         FailureCause::kWebServiceUnreachable,
         "Cause: the Veltro web services cannot be reached: Failed to connect to 127.0.0.1 port 9 "
         "after 0 ms: Connection refused"},
        {"Could not resolve host: packages.example", FailureCause::kWebServiceUnreachable,
         "Cause: the Veltro web services cannot be reached: Could not resolve host: "
         "packages.example"},
        {"The package service answered with HTTP status 503", FailureCause::kWebServiceUnreachable,
         "Cause: the Veltro web services cannot be reached: The package service answered with "
         "HTTP status 503"},
        {"Operation timed out after 30001 milliseconds", FailureCause::kWebServiceTimeout,
         "Cause: the Veltro web services did not answer in time: Operation timed out after 30001 "
         "milliseconds"},
        {"408: connection timeout", FailureCause::kWebServiceTimeout,
         "Cause: the Veltro web services did not answer in time: 408: connection timeout"},
        {R"({"identifier":"product.not-found","details":"x"})", FailureCause::kNotFound,
         "Cause: no such product or release"},
        {R"({"identifier":"release-uuid.not-found"})", FailureCause::kNotFound,
         "Cause: no such product or release"},
        {"writing /var/x/a.zip: No space left on device", FailureCause::kDiskFull,
         "Cause: the disk is full: writing /var/x/a.zip: No space left on device"},
        {R"({"context":"No space left on device"})", FailureCause::kDiskFull,
         "Cause: the disk is full"},
        {"Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds",
         FailureCause::kWebServiceTimeout,
         "Cause: the Veltro web services did not answer in time: Operation too slow. Less than 1 "
         "bytes/sec transferred the last 60 seconds"},
        // The service's reply records: the reason stands in "msg" or "error".
        {R"({"msg":"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused"})",
         FailureCause::kWebServiceUnreachable,
         "Cause: the Veltro web services cannot be reached: Failed to connect to 127.0.0.1 port 9 "
         "after 0 ms: Connection refused"},
        {R"({"key":"k","error":"db err: [13]: database or disk is full","machineUser":""})",
         FailureCause::kDiskFull, "Cause: the disk is full: db err: [13]: database or disk is full"},
        {"db update failed: database or disk is full", FailureCause::kDiskFull,
         "Cause: the disk is full: db update failed: database or disk is full"},
        // The identity service's refusal of a password grant, carried in the sign-in's reason.
        {R"({"msg":"{\"identifier\":\"user.login-failed\",\"context\":\"{\\\"error\\\":\\\"invalid_grant\\\"}\",\"errorCode\":401}"})",
         FailureCause::kWrongCredentials, "Cause: the user name or password is wrong"},
        {"checksum mismatch", FailureCause::kOther, "Cause: checksum mismatch"},
        {R"({"message":"unknown"})", FailureCause::kOther, ""},
        {"", FailureCause::kOther, ""},
    };
    for (const auto& c : cases) {
        const RequestFailure failure = RequestFailure::FromText(c.text);
        // The rows have no names, so the input text is streamed into the message to show which row
        // failed. EXPECT lets the remaining rows run.
        EXPECT_EQ(failure.cause, c.cause) << c.text;
        EXPECT_EQ(failure.describe(), c.line) << c.text;
    }
    // A default-constructed failure has nothing to report, so a caller that prints it must not get
    // a bare "Cause:" prefix.
    EXPECT_EQ(RequestFailure().describe(), "");
}

// Checks how FromException splits failures. Trouble in reaching the service gives one of the
// kService causes, while a reply that carries text is judged by that text, much as FromText would
// judge it.
TEST(RequestFailureTest, ConnectionFailuresAreTheServicesOwn) {
    const TesselConnectionException refused(TesselConnectionException::kConnect,
                                            "connect: No such file or directory");
    EXPECT_EQ(RequestFailure::FromException(refused).cause, FailureCause::kServiceUnreachable);
    const TesselConnectionException silent(TesselConnectionException::kTimeout, "no reply");
    EXPECT_EQ(RequestFailure::FromException(silent).cause, FailureCause::kServiceTimeout);
    // A reply status carries the service's words as its body.
    const TesselConnectionException answered =
        TesselConnectionException::BadParams("Operation timed out after 5000 ms", 400);
    // Status 400 does not decide the cause here. The body "Operation timed out after 5000 ms"
    // does, so the result is kWebServiceTimeout and not kServiceTimeout.
    EXPECT_EQ(RequestFailure::FromException(answered).cause, FailureCause::kWebServiceTimeout);
    // A failure status without a word: the service failed, it was there to answer.
    for (const uint16_t status : {500, 501, 503}) {
        try {
            // This function reports by raising, so the exception it makes from the status and the
            // empty body is caught below and handed to FromException.
            TesselConnectionException::ThrowFromServerErrorCode(status, "");
        } catch (const TesselConnectionException& failed) {
            const RequestFailure failure = RequestFailure::FromException(failed);
            EXPECT_EQ(failure.cause, FailureCause::kServiceFailed) << status;
            // The status is part of the sentence: 503 puts "(status 503)" into it.
            EXPECT_EQ(failure.describe(), "Cause: the Veltro service failed without saying why "
                                          "(status " + std::to_string(status) +
                                              "); its log may say more");
        }
    }
}

// The client keeps the cause of its last request, and forgets it after a success.
TEST(RequestFailureTest, TheClientKeepsTheCauseOfItsLastRequest) {
    std::string reply;
    {
        // No FakeService runs yet, so this request has nothing to connect to. The scope ends this
        // client's life before the service starts, and the second half begins with a fresh one.
        ZTL::TesselClient client;
        EXPECT_NE(client.QueryReleasesByProduct("com.example.a", "*", reply, ""), 0);
        EXPECT_EQ(client.LastFailure().cause, FailureCause::kServiceUnreachable);
    }
    // The replies lead the next client through a handshake, a 400 whose body names user.notfound,
    // and a plain success.
    ZT::test::FakeService service({
        {"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
         R"({"tessel.api.version":"2.0","tessel.session":"tok"})"},
        {"/tessel/v1/products/releaseManifest", ZT::eServerRequestPost, 400,
         R"({"errorDomain":"user","identifier":"user.notfound"})"},
        {"/tessel/v1/products/availableToInstall", ZT::eServerRequestPost, 0, "{}"},
    });
    ASSERT_TRUE(service.start());
    ZTL::TesselClient client;
    EXPECT_NE(client.QueryReleasesByProduct("com.example.a", "*", reply, ""), 0);
    // The cause comes from the identifier in the 400 body, the same record that the first row of
    // FailureTextsNameTheirCause maps to kNotSignedIn.
    EXPECT_EQ(client.LastFailure().cause, FailureCause::kNotSignedIn);
    EXPECT_EQ(client.GetInstallableProductPackages("com.example.a", reply), 0);
    // The same client object failed just before, so kNone shows that a success replaces the stored
    // cause.
    EXPECT_EQ(client.LastFailure().cause, FailureCause::kNone);
}

}  // namespace request_failure_test
}  // namespace
