/*
 * Checks how the front end turns a URL, its origin and the state of the view into a route: serve a
 * file, go to the API, fetch the body first, or fail with a status code. Most tests are tables run
 * through the fixture's route(), which fills in a request and passes it to the static RouteRequest
 * together with the content handler from SetUp. The status codes matter as much as the failures,
 * because they show which check stopped a request. The origin test at the end calls IsAppOrigin
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "sorrel/api/SxApiRequest.h"
#include "sorrel/content/SxContentHandler.h"
#include "sorrel/webkit/SxSchemeFrontEnd.h"

using SX_2_3::SxSchemeFrontEnd;
using Route = SX_2_3::SxSchemeFrontEnd::Route;

namespace {
namespace scheme_front_end {

// Only the path text built from this is compared; the tests create no such folder.
constexpr const char* kFolder = "/srv/content";

// A content handler as a view sets it up: the root served from a folder, the test pages and the
// fonts from API resources.
class SchemeFrontEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        content.setAutoServeContent(true);
        // The empty subpath catches whatever has no entry of its own. The sx_test_content entry
        // takes precedence over it, as the api.html row in ContentRoutes shows.
        content.setContentSubpathRedirect("", kFolder, SX_2_3::eRedirectToFolder);
        content.setContentSubpathRedirect("sx_test_content", "sx_test_content",
                                          SX_2_3::eRedirectToApi);
    }
    // The defaults describe an ordinary page load: no body, no origin, and a view showing an
    // application page. The origin is a pointer so that null can mean that none was sent, which
    // differs from an origin that is present but empty.
    Route route(const std::string& url, bool hasBody = false, const char* origin = nullptr,
                bool appPage = true) {
        SxSchemeFrontEnd::Request request;
        request.url = url;
        request.hasBody = hasBody;
        request.hasOrigin = origin != nullptr;
        request.origin = origin != nullptr ? origin : "";
        request.viewShowsAppPage = appPage;
        return SxSchemeFrontEnd::RouteRequest(request, content);
    }

    SX_2_3::SxContentHandler content;
};

// All rows fail, and the code tells where: 403 for a foreign host or origin, 501 for a path that
// nothing serves, 400 for a URL of another scheme.
TEST_F(SchemeFrontEndTest, HostAndOriginChecksComeFirst) {
    struct Case {
        const char* url;
        const char* origin;
        int code;
    };
    // The host must be exactly localhost. Loopback addresses, upper case, longer names that begin
    // with localhost and an empty user part before the @ are all refused. The row with /other has
    // a good host and gets 501, so the 403 of its neighbours comes from the host and not the path.
    // The text "null" is an origin like any other and fails, while a null pointer passes this
    // check.
    const Case cases[] = {
        {"sxtp://example.com:8000/sx_api/x", nullptr, 403},
        {"sxtp://127.0.0.1:8000/sx_api/x", nullptr, 403},
        {"sxtp://[::1]:8000/sx_api/x", nullptr, 403},
        {"sxtp://LOCALHOST:8000/sx_api/x", nullptr, 403},
        {"sxtp://localhost.example.com/sx_api/x", nullptr, 403},
        {"sxtp:///sx_api/x", nullptr, 403},
        {"sxtp://@localhost/sx_api/x", nullptr, 403},
        {"sxtp://localhost:8000/other", nullptr, 501},  // past the checks
        {"sxtp://localhost:8000/sx_api/x", "https://example.com", 403},
        {"sxtp://localhost:8000/sx_api/x", "null", 403},
        {"sxtp://localhost:8000/sx_api/x", "sxtp://localhost.example.com", 403},
        {"sxtp://localhost:8000/sx_api/x", "http://localhost:8000", 403},
        {"http://localhost:8000/sx_api/x", nullptr, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " origin " + (c.origin ? c.origin : "-"));
        const Route result = route(c.url, false, c.origin);
        EXPECT_EQ(result.kind, Route::kFail);
        EXPECT_EQ(result.failCode, c.code);
    }
    // The same URL passes with the application's own origin, so the rows above fail for their
    // origin alone.
    EXPECT_EQ(route("sxtp://localhost:8000/sx_api/x", false, "sxtp://localhost:8000").kind,
              Route::kApi);
}

TEST_F(SchemeFrontEndTest, ContentRoutes) {
    struct Case {
        const char* url;
        Route::Kind kind;
        // Compared only for failures; the other rows carry 0 as filler.
        int code;
        // Compared only for routes that succeed.
        const char* path;
    };
    // The part after /content/ is decoded, loses its query and is added to the folder, so
    // a/b%20c.css?v=1 becomes /srv/content/a/b c.css. Parent steps are refused in plain and in
    // encoded form, %2e%2e being .. once decoded. A path redirected to the API has its /content
    // prefix replaced by /sx_api. With nothing after /content there is nothing to serve.
    const Case cases[] = {
        {"sxtp://localhost:8000/content/index.html", Route::kFile, 0, "/srv/content/index.html"},
        {"sxtp://localhost:8000/content/a/b%20c.css?v=1", Route::kFile, 0,
         "/srv/content/a/b c.css"},
        {"sxtp://localhost:8000/content/../etc/passwd", Route::kFail, 501, ""},
        {"sxtp://localhost:8000/content/a/%2e%2e/%2e%2e/x", Route::kFail, 501, ""},
        {"sxtp://localhost:8000/content/sx_test_content/test_page/api.html", Route::kApi, 0,
         "/sx_api/sx_test_content/test_page/api.html"},
        {"sxtp://localhost:8000/content", Route::kFail, 501, ""},
        {"sxtp://localhost:8000/", Route::kFail, 501, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Route result = route(c.url);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Route::kFail) {
            EXPECT_EQ(result.failCode, c.code);
        } else {
            EXPECT_EQ(result.path, c.path);
        }
        if (c.kind == Route::kApi) {
            // Content that the API supplies has a request type of its own, which keeps it apart
            // from a direct /sx_api call, whose type is eApiRequest.
            EXPECT_EQ(result.requestType, SX_2_3::SxApiRequest::eContentRequest);
        }
    }
}

// Takes away one condition at a time: bare serves automatically but has no redirect, and the
// fixture's handler then has its redirects but no automatic serving. With both in place the same
// URL is a file route.
TEST_F(SchemeFrontEndTest, ContentNeedsAutoServeAndARedirect) {
    SX_2_3::SxContentHandler bare;
    bare.setAutoServeContent(true);
    // Filled in by hand because route() passes the fixture's handler and not bare.
    SxSchemeFrontEnd::Request request;
    request.url = "sxtp://localhost:8000/content/index.html";
    request.viewShowsAppPage = true;
    EXPECT_EQ(SxSchemeFrontEnd::RouteRequest(request, bare).failCode, 501);
    content.setAutoServeContent(false);
    EXPECT_EQ(route(request.url).failCode, 501);
}

TEST_F(SchemeFrontEndTest, ApiRoutesAndTheirBodies) {
    struct Case {
        const char* url;
        bool hasBody;
        Route::Kind kind;
        const char* cacheBreak;
        int code;
    };
    // A key matters only when no body came along. The last of several wins, so 1 followed by 2
    // gives 2, and an empty value counts as no key. Anything but digits gives 400, also when
    // encoded: 1%29%3Bx%28 decodes to 1);x(. Length is limited as well: 13 digits pass and 21 do
    // not.
    const Case cases[] = {
        {"sxtp://localhost:8000/sx_api/echo", true, Route::kApi, "", 0},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=12", true, Route::kApi, "", 0},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=1734567890123", false, Route::kFetchBody,
         "1734567890123", 0},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=1&cacheBreak=2", false, Route::kFetchBody,
         "2", 0},
        {"sxtp://localhost:8000/sx_api/echo", false, Route::kApi, "", 0},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=", false, Route::kApi, "", 0},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=1;x()", false, Route::kFail, "", 400},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=1%29%3Bx%28", false, Route::kFail, "", 400},
        {"sxtp://localhost:8000/sx_api/echo?cacheBreak=123456789012345678901", false, Route::kFail,
         "", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Route result = route(c.url, c.hasBody);
        EXPECT_EQ(result.kind, c.kind);
        // Compared in every row, since the key must stay empty unless the route is kFetchBody,
        // even where a bad key caused the failure.
        EXPECT_EQ(result.cacheBreak, c.cacheBreak);
        if (c.kind == Route::kFail) {
            EXPECT_EQ(result.failCode, c.code);
        } else {
            EXPECT_EQ(result.requestType, SX_2_3::SxApiRequest::eApiRequest);
            // A direct API route leaves the path empty, unlike content redirected to the API,
            // which carries its rewritten path.
            EXPECT_TRUE(result.path.empty());
        }
    }
}

// The rule follows the destination, not the look of the URL: the second one begins with /content/
// but is redirected to the API, so it gets 403 too. A file from the folder is served either way.
TEST_F(SchemeFrontEndTest, ApiOnlyWhileTheViewShowsAnApplicationPage) {
    const bool noAppPage = false;
    EXPECT_EQ(route("sxtp://localhost:8000/sx_api/echo", true, nullptr, noAppPage).failCode, 403);
    EXPECT_EQ(
        route("sxtp://localhost:8000/content/sx_test_content/x.html", false, nullptr, noAppPage)
            .failCode,
        403);
    EXPECT_EQ(route("sxtp://localhost:8000/content/index.html", false, nullptr, noAppPage).kind,
              Route::kFile);
}

TEST(SchemeOriginTest, OnlyTheApplicationsOriginPasses) {
    struct Case {
        const char* text;
        bool app;
    };
    // A matching beginning is not enough. After localhost the text must end or go on with a slash,
    // a # or a port, so localhostx and localhost.example.com fail. A colon needs digits and
    // nothing else up to the end or the path, and six of them are too many. Case counts, so SXTP
    // is refused.
    const Case cases[] = {
        {"sxtp://localhost", true},
        {"sxtp://localhost:8000", true},
        {"sxtp://localhost:8000/content/index.html?sxId=a", true},
        {"sxtp://localhost/x", true},
        {"sxtp://localhost#top", true},
        {"sxtp://localhost:", false},
        {"sxtp://localhost:123456", false},
        {"sxtp://localhost:80x", false},
        {"sxtp://localhostx", false},
        {"sxtp://localhost.example.com", false},
        {"sxtp://127.0.0.1:8000", false},
        {"http://localhost:8000", false},
        {"SXTP://localhost", false},
        {"", false},
        {"null", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SxSchemeFrontEnd::IsAppOrigin(c.text), c.app) << c.text;
    }
}

}  // namespace scheme_front_end
}  // namespace
