// The web-services stand-in in process, as a browser and the service meet it: the sign-in pages
// of its identity service, releases withheld until announced, the plain pages and the push
// messages.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "model/ContentLocations.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/TestRoot.h"
#include "testing/WebServicesStandIn.h"

using ZT::test::IdentityServiceStandIn;
using ZT::test::WebServicesStandIn;

namespace {

constexpr const char* kEmail = "sam@example.invalid";
constexpr const char* kPassword = "sample-password";
constexpr const char* kRedirect = "qvapp://identity";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One HTTP exchange through libcurl, redirects not followed; a cookie jar per Browser.
class Browser {
  public:
    struct Answer {
        long status = 0;
        std::string body;
        std::map<std::string, std::string> headers;  // names in lower case

        // A missing header reads as an empty string, so a check on it fails as an ordinary
        // expectation, whereas headers.at() would throw.
        std::string header(const std::string& name) const {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    // The handle carries the cookies from one exchange to the next, so requests on the same
    // Browser share a session and a second Browser starts without one.
    explicit Browser(std::string caFile) : _caFile(std::move(caFile)), _curl(curl_easy_init()) {
        curl_easy_setopt(_curl, CURLOPT_COOKIEFILE, "");  // the jar lives in memory
    }
    ~Browser() { curl_easy_cleanup(_curl); }

    Answer get(const std::string& url) { return exchange(url, nullptr); }
    Answer post(const std::string& url, const std::string& form) { return exchange(url, &form); }

  private:
    // Every exchange reuses the one handle, and libcurl keeps options between transfers, so all
    // that differ per request are set again here, including the pointers to the local answer.
    Answer exchange(const std::string& url, const std::string* form) {
        Answer answer;
        curl_easy_setopt(_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(_curl, CURLOPT_CAINFO, _caFile.c_str());
        curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 30L);
        // Puts the handle back to GET after an earlier POST. It has to come before
        // CURLOPT_POSTFIELDS, which switches the request to POST; in the reverse order a form
        // would go out as a GET.
        curl_easy_setopt(_curl, CURLOPT_HTTPGET, 1L);
        if (form != nullptr) {
            // libcurl keeps only the pointer and measures the text up to its terminating null, so
            // the form has to outlive curl_easy_perform below.
            curl_easy_setopt(_curl, CURLOPT_POSTFIELDS, form->c_str());
        }
        // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt is
        // variadic and would not convert a closure object by itself.
        curl_easy_setopt(
            _curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
                // A body may arrive in several pieces, hence the append. Returning any count other
                // than n would make libcurl abort the transfer.
                static_cast<Answer*>(out)->body.append(data, n);
                return n;
            });
        curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(
            _curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* out) {
                // Called once per header line. The status line, such as "HTTP/1.1 200 OK", and the
                // blank closing line have no colon and are skipped; "Location: /a" is stored as
                // "location" with the value "/a".
                const std::string line(data, n);
                const size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    for (char& c : name) {
                        // The cast to unsigned char is needed because tolower is undefined for
                        // negative values, which a plain char can hold.
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    }
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    // For a header with no value only the line break is left: find_last_not_of
                    // gives npos, adding 1 wraps to 0, and the whole string is erased.
                    value.erase(value.find_last_not_of("\r\n") + 1);
                    // A header that occurs more than once keeps its last value only.
                    static_cast<Answer*>(out)->headers[name] = value;
                }
                return n;
            });
        curl_easy_setopt(_curl, CURLOPT_HEADERDATA, &answer);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failed connection the answer still comes back, with status 0.
        EXPECT_EQ(curl_easy_perform(_curl), CURLE_OK) << url;
        curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }

    std::string _caFile;
    CURL* _curl;
};

class StandIn : public ::testing::Test {
  protected:
    void start(const std::set<std::string>& withheld = {}) {
        WebServicesStandIn::Options options;
        options.dataFolder = TARNBY_STANDIN_DATA;
        options.stateFolder = ZT::test::TestRoot::makeFolder("standin");
        options.withheld = withheld;
        standIn = std::make_unique<WebServicesStandIn>(options);
        standIn->start();
    }
    // Cuts the known path off the end of the identity URL by length, leaving scheme, host and
    // port. The Location headers of the sign-in pages hold only a path, and the tests put this in
    // front of them.
    std::string identityOrigin() const {
        const std::string idp = standIn->identityUrl();
        return idp.substr(0, idp.size() - std::string(IdentityServiceStandIn::kIdPPath).size());
    }
    // Gives the same text on every call within a test, which lets the sign-in test compare the
    // final redirect with it exactly.
    std::string authorizeUrl() const {
        return standIn->identityUrl() +
               "/oauth2/authz/?response_type=code&client_id=" + IdentityServiceStandIn::kClientId +
               "&redirect_uri=" + IdentityServiceStandIn::encodeSegment(kRedirect) + "&state=s-1";
    }
    // The release uuids a query for the atlas answers.
    std::string atlasReleases() {
        Browser browser(standIn->caFile());
        return browser.get(standIn->baseUrl() + "/query?type=installer&product=atlas&family=tarnby")
            .body;
    }
    // What the service's update check asks: the newest release of every product.
    std::string latestReleases() {
        Browser browser(standIn->caFile());
        return browser
            .get(standIn->baseUrl() + "/query?type=installer&platform=linux&latestReleasesOnly=1")
            .body;
    }

    std::unique_ptr<WebServicesStandIn> standIn;
};

TEST_F(StandIn, ThePersonSignsInOnTheFormAllowsAndTheCodeBuysTokens) {
    start();
    Browser browser(standIn->caFile());
    // The sign-in pages are plain loopback http: the web view trusts no test authority.
    EXPECT_EQ(standIn->identityUrl().rfind("http://127.0.0.1:", 0), 0u) << standIn->identityUrl();

    const Browser::Answer first = browser.get(authorizeUrl());
    // Has to stop the test here, because headers.at() on the next line throws when there is no
    // redirect.
    ASSERT_EQ(first.status, 303);
    const std::string form = first.headers.at("location");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    ASSERT_EQ(
        form.rfind(std::string(IdentityServiceStandIn::kIdPPath) + "/login/authenticate.html?next=",
                   0),
        0u)
        << form;
    const Browser::Answer page = browser.get(identityOrigin() + form);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(contains(page.body, "id=\"email\"")) << page.body;
    EXPECT_TRUE(contains(page.body, "type=\"password\"")) << page.body;
    // Takes everything after "next=" (5 characters) and leaves it percent-encoded, so it can go
    // into the form bodies below without being encoded again.
    const std::string next = form.substr(form.find("next=") + 5);

    // Wrong entries and a "next" that leads off the identity service keep the browser there.
    const struct {
        const char* name;
        std::string email;
        std::string password;
        std::string next;
        const char* error;
    } refused[] = {
        {"wrong password", kEmail, "not-the-password", next, "password is not right"},
        {"unknown e-mail", "nobody@example.invalid", kPassword, next, "password is not right"},
        {"empty", "", "", next, "password is not right"},
        {"next elsewhere", kEmail, kPassword,
         IdentityServiceStandIn::encodeSegment("https://elsewhere.invalid/"),
         "from the application"},
    };
    // Drops the query: the form is posted to the path of the page that showed it.
    const std::string authenticate = identityOrigin() + form.substr(0, form.find('?'));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Browser::Answer answer = browser.post(
            authenticate, "email=" + IdentityServiceStandIn::encodeSegment(c.email) +
                              "&password=" + IdentityServiceStandIn::encodeSegment(c.password) +
                              "&next=" + c.next);
        EXPECT_EQ(answer.status, 401);
        EXPECT_TRUE(contains(answer.body, c.error)) << answer.body;
        // No cookie may be set on a refusal. The same Browser signs in after this loop, and a
        // session left by a refused entry would hide that.
        EXPECT_EQ(answer.headers.count("set-cookie"), 0u);
        EXPECT_EQ(answer.headers.count("location"), 0u);
    }

    const Browser::Answer signedIn =
        browser.post(authenticate, "email=" + IdentityServiceStandIn::encodeSegment(kEmail) +
                                       "&password=" + kPassword + "&next=" + next);
    ASSERT_EQ(signedIn.status, 303) << signedIn.body;
    EXPECT_TRUE(contains(signedIn.header("set-cookie"), "HttpOnly"));
    // The redirect leads back to the authorize request with its whole query intact, so "next"
    // survived the encoding and decoding.
    ASSERT_EQ(identityOrigin() + signedIn.header("location"), authorizeUrl());

    // Back on the authorize page, as the signed-in user: "Allow" carries a code and the state.
    const Browser::Answer allow = browser.get(authorizeUrl());
    ASSERT_EQ(allow.status, 200);
    EXPECT_TRUE(contains(allow.body, "Signed in as Sam Sample")) << allow.body;
    const std::string marker = std::string("data-target=\"") + kRedirect + "?code=";
    const size_t at = allow.body.find(marker);
    ASSERT_NE(at, std::string::npos) << allow.body;
    const size_t codeStart = at + marker.size();
    // The address stands in an HTML attribute, so its ampersand is escaped: from
    // "?code=abc&amp;state=s-1" this takes "abc".
    const std::string code =
        allow.body.substr(codeStart, allow.body.find("&amp;", codeStart) - codeStart);
    EXPECT_TRUE(contains(allow.body, "&amp;state=s-1\"")) << allow.body;

    // Another browser, without the session, is sent to the form again.
    Browser stranger(standIn->caFile());
    EXPECT_EQ(stranger.get(authorizeUrl()).status, 303);

    const Browser::Answer tokens = browser.post(
        standIn->identityUrl() + "/oauth2/access",
        std::string("grant_type=authorization_code&client_id=") +
            IdentityServiceStandIn::kClientId +
            "&client_secret=" + IdentityServiceStandIn::kClientSecret + "&code=" + code +
            "&redirect_uri=" + IdentityServiceStandIn::encodeSegment(kRedirect));
    EXPECT_EQ(tokens.status, 200) << tokens.body;
    EXPECT_TRUE(contains(tokens.body, "\"access_token\"")) << tokens.body;
}

TEST_F(StandIn, AWithheldReleaseIsAnsweredOnlyOnceAnnounced) {
    start({"com.tarnby.atlas-1.1.0"});
    Browser browser(standIn->caFile());
    struct Answers {
        std::string atlas;
        std::string latest;
    };
    const Answers withheld{atlasReleases(), latestReleases()};
    standIn->announce();
    const Answers announced{atlasReleases(), latestReleases()};
    const struct {
        const char* name;
        const std::string& answer;
        // The exact set expected among the four releases below; one that is not listed must be
        // absent. While 1.1.0 is withheld, the newest atlas is 1.0.0 rather than none.
        std::set<std::string> releases;
    } cases[] = {
        {"atlas, withheld", withheld.atlas, {"atlas-1.0.0"}},
        {"latest, withheld", withheld.latest, {"atlas-1.0.0", "brush-1.0.0", "clip-2.0.0"}},
        {"atlas, announced", announced.atlas, {"atlas-1.0.0", "atlas-1.1.0"}},
        {"latest, announced", announced.latest, {"atlas-1.1.0", "brush-1.0.0", "clip-2.0.0"}},
    };
    for (const auto& c : cases) {
        for (const std::string release :
             {"atlas-1.0.0", "atlas-1.1.0", "brush-1.0.0", "clip-2.0.0"}) {
            SCOPED_TRACE(std::string(c.name) + ": " + release);
            // The quotes make the whole identifier match. The release-notes address also contains
            // "com.tarnby.atlas-1.1.0", but followed by ".html", and must not count as the release
            // itself.
            EXPECT_EQ(contains(c.answer, "\"com.tarnby." + release + "\""),
                      c.releases.count(release) != 0)
                << c.answer;
        }
    }
    const std::string after = atlasReleases();
    // Each release names its own release-notes page, which the package service serves.
    const std::string notes = standIn->baseUrl() + "/release-notes/com.tarnby.atlas-1.1.0.html";
    EXPECT_TRUE(contains(after, notes)) << after;
    const Browser::Answer page = browser.get(notes);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(contains(page.body, "Tarnby Sample Atlas 1.1.0")) << page.body;

    WebServicesStandIn::Options unknown;
    unknown.dataFolder = TARNBY_STANDIN_DATA;
    unknown.stateFolder = ZT::test::TestRoot::makeFolder("unknown");
    unknown.withheld = {"com.tarnby.atlas-9.9.9"};
    WebServicesStandIn refused(unknown);
    EXPECT_THROW(refused.start(), std::runtime_error);
}

TEST_F(StandIn, ThePagesTheApplicationLinksToAndThePushMessage) {
    start();
    Browser browser(standIn->caFile());
    for (const std::string& url : {standIn->releaseNotesUrl(), standIn->accountUrl()}) {
        const Browser::Answer page = browser.get(url);
        EXPECT_EQ(page.status, 200) << url;
        EXPECT_TRUE(contains(page.header("content-type"), "text/html")) << url;
    }
    const Browser::Answer push =
        browser.get(standIn->configurationUrl() + "qva_push_messages.json");
    EXPECT_EQ(push.status, 200);
    for (const std::string& part :
         {std::string("\"buttonUrl\""), std::string("release-notes"), std::string("\"locale\""),
          std::string(WebServicesStandIn::kPushMessageUuid), std::string("\"signature\"")}) {
        EXPECT_TRUE(contains(push.body, part)) << part << " in " << push.body;
    }
}

// The service it configures is a desktop with the sample catalogue's pictures: each product's
// thumbnail lies where the application's thumbnail path looks first (the product-atlas profile
// folder of its identifier, "plugin-thumbnail.png"), a real PNG of its own, a few kilobytes.
TEST_F(StandIn, TheServiceItConfiguresHasAThumbnailOfEachSampleProduct) {
    start();
    standIn->configureService();
    std::string profiles;
    ASSERT_TRUE(ZT::ContentLocations::GetRovuduvUrozeProfilesRoot(profiles));
    std::set<std::string> pictures;
    for (const char* family : {"atlas", "brush", "clip", "studio", "toolkit"}) {
        const std::string path = profiles + "/" + family + "/plugin-thumbnail.png";
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty string, which then fails the signature
        // comparison below. The extra parentheses keep this from being parsed as a function
        // declaration.
        const std::string picture((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_EQ(picture.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << path;
        EXPECT_LT(picture.size(), 8192u) << path;
        pictures.insert(picture);
    }
    // Equal pictures collapse in the set, so five entries mean that no two products share a
    // thumbnail.
    EXPECT_EQ(pictures.size(), 5u);
}

}  // namespace
