/*
 * Checks how request parameters become header text and which URLs, addresses and origins may be
 * contacted, without sending a request. Most tests walk a table of inputs and print the failing
 * input, so a new rule usually means a new row. The checks that refuse something answer with text,
 * and an empty text means allowed. The last two tests cover how a finished transfer is judged:
 * whether its error means there is no network, and whether a success status still counts once the
 * transfer has failed.
 */
#include "messaging/HttpRequestRules.h"

#include <cerrno>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "messaging/HttpRequestAuth.h"
#include "messaging/HttpRequestParams.h"

namespace {

using ZT::HttpRequestParams;
using ZT::HttpRequestRules;

// Basic comes first and Bearer second, joined by a bare comma, because the whole string is
// compared exactly and even a space after the comma would fail.
TEST(HttpAuthorization, HeaderValueJoinsBasicAndBearerWithoutSpaces) {
    struct Case {
        const char* bearer;
        const char* basic;
        const char* extra;
        bool isSet;
        const char* header;
    };
    const Case cases[] = {
        {"", "", "", false, ""},
        {"tok", "", "", true, "Bearer tok"},
        {"", "dXNlcjpwdw==", "", true, "Basic dXNlcjpwdw=="},
        {"tok", "dXNlcjpwdw==", "", true, "Basic dXNlcjpwdw==,Bearer tok"},
        {"", "", "only-extra", true, ""},  // extra counts as set but is never sent
    };
    for (const Case& c : cases) {
        ZT::HttpAuthorization authorization = ZT::MakeAuth(c.bearer, c.basic);
        // MakeAuth fills only the two credential texts, so the loop has to set extra by hand
        // before isSet can see it.
        EXPECT_TRUE(authorization.extra.empty());
        authorization.extra = c.extra;
        EXPECT_EQ(authorization.isSet(), c.isSet) << c.bearer << "|" << c.basic << "|" << c.extra;
        EXPECT_EQ(authorization.getHeaderValue(), c.header);
    }
}

TEST(HttpRequestParams, DefaultsAndLowerCaseMethod) {
    HttpRequestParams params("https://example.test/a", "POST");
    // The method is held in lower case whatever the caller wrote; wireMethod turns it back to
    // upper case for sending.
    EXPECT_EQ(params.method, "post");
    EXPECT_EQ(params.contentType, "application/json");
    EXPECT_EQ(params.userAgent, "ztf/linux/1.0");
    EXPECT_TRUE(params.body.empty());
    EXPECT_TRUE(params.cancelFlag.isNull());
    // In libcurl a low-speed time or limit of zero switches the stall check off, so the defaults
    // must be above zero.
    EXPECT_GT(params.connectTimeoutSeconds, 0);
    EXPECT_GT(params.lowSpeedTimeSeconds, 0);
    EXPECT_GT(params.lowSpeedLimitBytesPerSecond, 0);
    params.setMethod("GeT");
    EXPECT_EQ(params.method, "get");

    ZT::HttpRequestsUserAgent::getInstance() = "other/1";
    EXPECT_EQ(HttpRequestParams("https://example.test").userAgent, "other/1");
}

// The promise is already settled when authenticateRequest returns, so the test needs no wait. One
// non-empty text is enough to resolve it.
TEST(HttpRequestAuthStaticCredentials, ResolvesWithEitherTextAndRejectsWithNeither) {
    HttpRequestParams params("https://example.test");
    auto resolved = ZT::HttpRequestAuthStaticCredentials("tok", "").authenticateRequest(params);
    ASSERT_TRUE(resolved->resolved());
    EXPECT_EQ(resolved->getResult().getHeaderValue(), "Bearer tok");

    auto rejected = ZT::HttpRequestAuthStaticCredentials("", "").authenticateRequest(params);
    ASSERT_TRUE(rejected->rejected());
    EXPECT_EQ(rejected->error().message, "missing static auth credentials");
}

TEST(HttpRequestRules, HeaderFieldsInOrderWithLaterNamesReplacingInPlace) {
    HttpRequestParams params("https://example.test");
    params.authorization = ZT::MakeAuth("tok", "");
    params.headers["X-Trace"] = "1";
    // Names match without regard to case, and the replaced field keeps both its place and its
    // first spelling.
    params.headers["content-type"] = "text/plain";  // replaces the session's Content-Type
    params.headers["User-Agent"] = "custom";

    const HttpRequestRules::Fields expected = {
        {"Content-Type", "text/plain"},
        {"Authorization", "Bearer tok"},
        {"User-Agent", "custom"},
        {"X-Trace", "1"},
    };
    EXPECT_EQ(HttpRequestRules::headerFields(params), expected);

    params = HttpRequestParams("https://example.test");
    // An empty content type leaves the header out altogether, unlike an empty Authorization, which
    // is still listed.
    params.contentType.clear();
    params.authorization.extra = "set";  // set, so an empty Authorization goes out
    const HttpRequestRules::Fields bare = {{"Authorization", ""}, {"User-Agent", "ztf/linux/1.0"}};
    EXPECT_EQ(HttpRequestRules::headerFields(params), bare);
}

TEST(HttpRequestRules, HeaderLinesKeepEmptyValuesAndDropLineBreaks) {
    EXPECT_EQ(HttpRequestRules::headerLine("A", "b"), "A: b");
    // libcurl sends a header without a value only when it is written as "Name;", since "Name:"
    // would remove the header instead.
    EXPECT_EQ(HttpRequestRules::headerLine("Authorization", ""), "Authorization;");
    // The CR and LF are deleted, so the rest of the value stays on the same line and cannot start
    // a header of its own.
    EXPECT_EQ(HttpRequestRules::headerLine("A", "b\r\nX-Injected: 1"), "A: bX-Injected: 1");
    EXPECT_EQ(HttpRequestRules::wireMethod("post"), "POST");
}

TEST(HttpRequestRules, OnlyHttpsOrLoopbackHttpMayBeFetched) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.test/path?q=1", true},
        {"HTTPS://example.test/", true},
        {"http://127.0.0.1:8080/a", true},
        {"http://127.2.3.4/", true},
        {"http://localhost:1/", true},
        {"http://[::1]:80/", true},
        {"http://example.test/", false},
        {"http://10.0.0.1/", false},
        {"http://[2001:db8::1]/", false},
        {"http://127.0.0.1.example.test/", false},
        {"ftp://127.0.0.1/file", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpRequestRules::checkUrl(c.url).empty(), c.allowed) << c.url;
    }
    EXPECT_NE(HttpRequestRules::checkUrl("http://example.test/").find("loopback"),
              std::string::npos);
}

// Origins decide where a payload may come from: a look-alike must never compare equal.
TEST(HttpRequestRules, OriginsFillDefaultPortsAndTellHostsApart) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://Packages.Example.test/query?x=1", "https://packages.example.test:443"},
        {"https://packages.example.test:443/a", "https://packages.example.test:443"},
        {"https://packages.example.test:8443/a", "https://packages.example.test:8443"},
        {"http://127.0.0.1:9000/payloads/a.zip", "http://127.0.0.1:9000"},
        {"https://packages.example.test.evil.test/a",
         "https://packages.example.test.evil.test:443"},
        {"https://user@packages.example.test/a", "https://packages.example.test:443"},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpRequestRules::originOf(c.url), c.origin) << c.url;
    }
    const std::vector<std::string> allowed = {"https://packages.example.test:443"};
    EXPECT_TRUE(
        HttpRequestRules::checkOrigin("https://packages.example.test/p.zip", allowed).empty());
    // These differ from the allowed origin in scheme, port and host in turn; the last one has no
    // origin at all.
    for (const char* refused :
         {"http://packages.example.test/p.zip", "https://packages.example.test:444/p.zip",
          "https://evil.test/p.zip", "garbage"}) {
        EXPECT_FALSE(HttpRequestRules::checkOrigin(refused, allowed).empty()) << refused;
    }
}

TEST(HttpRequestRules, LoopbackAddresses) {
    struct Case {
        const char* address;
        bool loopback;
    };
    // Only literal addresses count here, so "localhost" is false although checkUrl accepts it as a
    // host. An IPv4 address mapped into IPv6 is judged by its inner address.
    const Case cases[] = {
        {"127.0.0.1", true},        {"127.255.0.9", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},  {"::2", false},
        {"::ffff:10.0.0.1", false}, {"", false},           {"localhost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpRequestRules::isLoopbackAddress(c.address), c.loopback) << c.address;
    }
}

TEST(HttpRequestRules, OfflineMeansNoNetworkRatherThanAnyFailure) {
    struct Case {
        int code;
        long osErrno;
        const char* description;
        bool offline;
    };
    // For a failed connect the errno decides: a refused connection is not offline, because the
    // network was there to refuse it. The receive error has errno 0 and is recognised by its
    // description.
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, ENETUNREACH, "Network is unreachable", true},
        {CURLE_COULDNT_CONNECT, ENETDOWN, "", true},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Connection refused", false},
        {CURLE_OPERATION_TIMEDOUT, 0, "timed out", false},
        {CURLE_RECV_ERROR, 0, "The device appears to be offline", true},
        {CURLE_OK, 0, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpRequestRules::isOfflineError(c.code, c.osErrno, c.description), c.offline)
            << c.code << " " << c.osErrno;
    }
}

// A 2xx status with a failure becomes 408, so a partial body is never taken for a whole one. A 404
// keeps its meaning, and 0 stays 0 because no status ever arrived.
TEST(HttpRequestRules, ASuccessfulStatusFollowedByAFailureIsBrokenOff) {
    EXPECT_EQ(HttpRequestRules::brokenOffStatus(200, true), 408);
    EXPECT_EQ(HttpRequestRules::brokenOffStatus(206, true), 408);
    EXPECT_EQ(HttpRequestRules::brokenOffStatus(200, false), 200);
    EXPECT_EQ(HttpRequestRules::brokenOffStatus(404, true), 404);
    EXPECT_EQ(HttpRequestRules::brokenOffStatus(0, true), 0);
}

}  // namespace
