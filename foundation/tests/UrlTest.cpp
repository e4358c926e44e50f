#include "foundation/Url.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
namespace url_test {

using ZT::Url;

// Cases are named by their position, not by a dump of their bytes.
const auto kByIndex = [](const auto& info) { return "case" + std::to_string(info.index); };

struct ComponentCase {
    const char* text;
    const char* schema;
    const char* host;
    unsigned short port;
    const char* path;
    const char* query;
    const char* fragment;
};

class UrlComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(UrlComponents, SplitsTheText) {
    const ComponentCase& c = GetParam();
    Url url(c.text);
    std::string schema = "stale", host = "stale", path = "stale", query = "stale",
                fragment = "stale";
    url.getSchema(schema);
    url.getHost(host);
    url.getPath(path);
    url.getQueryString(query);
    url.getFragment(fragment);
    EXPECT_EQ(schema, c.schema);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(url.getPort(), c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(fragment, c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlComponents,
    ::testing::Values(ComponentCase{"file:///Users/a", "file", "localhost", 0, "/Users/a", "", ""},
                      ComponentCase{"http://example.test:8080/a/b?x=1#top", "http", "example.test",
                                    8080, "/a/b", "x=1", "top"},
                      ComponentCase{"ds://localhost/tessel/v1/products?x=1", "ds", "localhost", 0,
                                    "/tessel/v1/products", "x=1", ""},
                      ComponentCase{"https://h", "https", "h", 0, "", "", ""},
                      ComponentCase{"/only/a/path?q", "", "", 0, "/only/a/path", "q", ""}),
    kByIndex);

TEST(Url, UnparsableTextLeavesOutputsAlone) {
    Url url("not a url at all");
    std::string out = "kept";
    url.getPath(out);
    EXPECT_EQ(out, "kept");
    url.getHost(out);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(url.getPort(), 0);
    std::vector<std::string> components{"kept"};
    url.getPathComponents(components, true);
    EXPECT_EQ(components, std::vector<std::string>{"kept"});
    std::map<std::string, std::string> params{{"old", "x"}};
    EXPECT_EQ(url.getQueryParams(params, true), 0u);
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(url.getPath(), "");
}

TEST(Url, OverlongTextIsUnparsableRatherThanMisread) {
    // Component offsets are 16-bit: a longer text must not yield substrings from wrapped offsets.
    Url url("http://h/" + std::string(70000, 'a') + "?q=1");
    std::string query = "kept";
    url.getQueryString(query);
    EXPECT_EQ(query, "kept");
}

struct QueryCase {
    const char* text;
    bool decoded;
    std::map<std::string, std::string> expected;
};

class UrlQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(UrlQuery, ParsesParameters) {
    const QueryCase& c = GetParam();
    Url url(c.text);
    std::map<std::string, std::string> params{{"stale", "1"}};
    EXPECT_EQ(url.getQueryParams(params, c.decoded), c.expected.size());
    EXPECT_EQ(params, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlQuery,
    ::testing::Values(QueryCase{"ds://localhost/p?a=1&a=2&b&c=d=e",
                                false,
                                {{"a", "2"}, {"b", ""}, {"c=d=e", ""}}},
                      QueryCase{"ds://localhost/p???", false, {}},
                      QueryCase{"ds://localhost/p", false, {}},
                      QueryCase{"ds://localhost/p?k%20y=v%2Fw&&", true, {{"k y", "v/w"}, {"", ""}}},
                      QueryCase{"ds://localhost/p?k%20y=v%2Fw", false, {{"k%20y", "v%2Fw"}}},
                      QueryCase{"ds://localhost/p?a+b=c+d", true, {{"a+b", "c+d"}}}),
    kByIndex);

struct ComponentsCase {
    const char* text;
    bool decoded;
    std::vector<std::string> expected;
};

class UrlPathComponents : public ::testing::TestWithParam<ComponentsCase> {};

TEST_P(UrlPathComponents, SplitsAtSlashesKeepingEmptyParts) {
    const ComponentsCase& c = GetParam();
    Url url(c.text);
    std::vector<std::string> components{"untouched"};
    url.getPathComponents(components, c.decoded);
    EXPECT_EQ(components, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPathComponents,
    ::testing::Values(
        ComponentsCase{"ds://localhost/", true, {"untouched"}},
        ComponentsCase{"ds://localhost", true, {"untouched"}},
        ComponentsCase{"ds://localhost/a//b/", true, {"a", "", "b", ""}},
        ComponentsCase{"ds://localhost/tessel/v1/products?x=1", true, {"tessel", "v1", "products"}},
        ComponentsCase{"ds://localhost/a%2Fb/c%20d", true, {"a", "b", "c d"}},
        ComponentsCase{"ds://localhost/a%2Fb/c%20d", false, {"a%2Fb", "c%20d"}}),
    kByIndex);

struct CodecCase {
    const char* plain;
    const char* encoded;
};

TEST(Url, EncodeAndDecode) {
    const CodecCase cases[] = {
        {"a b/\xC3\xA9", "a%20b%2F%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"", ""},
        {"+%", "%2B%25"},
    };
    for (const CodecCase& c : cases) {
        std::string out;
        Url::encode(c.plain, out);
        EXPECT_EQ(out, c.encoded) << c.plain;
        Url::decode(c.encoded, out);
        EXPECT_EQ(out, c.plain) << c.encoded;
    }
    // Decoding only: malformed escapes stay as they are, "+" is no space.
    const std::pair<const char*, const char*> decodeOnly[] = {
        {"%41%4", "A%4"}, {"%", "%"},   {"%z1", "%z1"},  {"a+b", "a+b"},
        {"%%41", "%A"},   {"x%", "x%"}, {"%ab", "\xAB"}, {"%4", "%4"},
    };
    for (const auto& c : decodeOnly) {
        std::string out = "stale";
        Url::decode(c.first, out);
        EXPECT_EQ(out, c.second) << c.first;
    }
}

TEST(Url, ComparisonAndFileDetectionIgnoreCase) {
    EXPECT_TRUE(Url("HTTP://Host/Path") == Url("http://host/path"));
    EXPECT_FALSE(Url("http://host/path") == Url("http://host/path/"));
    EXPECT_TRUE(Url("FILE://x").isFileUrl());
    EXPECT_TRUE(Url("see file://here").isFileUrl());
    EXPECT_FALSE(Url("http://file").isFileUrl());
}

TEST(Url, TextChangesInvalidateCachedComponents) {
    Url url("ds://localhost/old/path?x=1");
    EXPECT_EQ(url.getPath(), "/old/path");
    url.replace("old", "new");
    EXPECT_EQ(url.getPath(), "/new/path");
    url.replace("", "zz");
    EXPECT_EQ(url.getUrlString(), "zzds://localhost/new/path?x=1");
    url.replace("absent", "x");
    EXPECT_EQ(url.getUrlString(), "zzds://localhost/new/path?x=1");

    Url base("http://a.test:1/x/y/leaf?q=2");
    EXPECT_EQ(base.getPort(), 1);
    base.updateBaseUrl("https://b.test:9");
    EXPECT_EQ(base.getUrlString(), "https://b.test:9/leaf?q=2");
    EXPECT_EQ(base.getPort(), 9);
    Url noSlash("abc");
    noSlash.updateBaseUrl("x");
    EXPECT_EQ(noSlash.getUrlString(), "abc");

    Url copy = base;
    copy = Url("ds://localhost/other");
    EXPECT_EQ(copy.getPath(), "/other");
}

// Copies of a URL read exactly as the original, whether it was read before the copy or not, and
// stay their own once either side changes.
TEST(Url, CopiesReadAsTheOriginalAndStayIndependent) {
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "read before the copy" : "never read before the copy");
        Url original("http://a.test:8/x/y%20z?q=1#f");
        if (readFirst) {
            EXPECT_EQ(original.getPort(), 8);
        }
        Url copied(original);
        Url assigned("ds://localhost/before");
        EXPECT_EQ(assigned.getPath(), "/before");
        assigned = original;
        for (Url* url : {&copied, &assigned}) {
            std::string host, query, fragment, decoded;
            url->getHost(host);
            url->getQueryString(query);
            url->getFragment(fragment);
            url->getDecodedPath(decoded);
            EXPECT_EQ(host, "a.test");
            EXPECT_EQ(url->getPort(), 8);
            EXPECT_EQ(url->getPath(), "/x/y%20z");
            EXPECT_EQ(decoded, "/x/y z");
            EXPECT_EQ(query, "q=1");
            EXPECT_EQ(fragment, "f");
        }
        copied.replace("a.test:8/x", "b.test:9/w");
        EXPECT_EQ(copied.getPort(), 9);
        EXPECT_EQ(copied.getPath(), "/w/y%20z");
        EXPECT_EQ(original.getPath(), "/x/y%20z");
        original.updateBaseUrl("https://c.test:7");
        EXPECT_EQ(original.getPort(), 7);
        EXPECT_EQ(assigned.getPort(), 8);
        EXPECT_EQ(assigned.getPath(), "/x/y%20z");
    }
    Url unparsable("not a url at all");
    std::string out = "kept";
    unparsable.getPath(out);
    Url copy(unparsable);
    copy.getPath(out);
    EXPECT_EQ(out, "kept");
}

TEST(Url, ResourcePath) {
    EXPECT_EQ(Url("ds://localhost/a/b").getResourcePath(), "/a/b");
    EXPECT_EQ(Url("/x/http://h/y/z").getResourcePath(), "/y/z");
    EXPECT_EQ(Url("/x/http://hz").getResourcePath(), "/x/http://hz");
}

TEST(Url, FactoriesRejectWhatTheyCannotHold) {
    EXPECT_THROW(Url::CreateFromAbsoluteURL("no-scheme/path"), ZT::UrlException);
    EXPECT_EQ(Url::CreateFromAbsoluteURL("ds://localhost/a").getUrlString(), "ds://localhost/a");
    EXPECT_THROW(Url::CreateFromFilePath("http://x/y"), ZT::UrlException);
    EXPECT_EQ(Url::CreateFromFilePath("").getUrlString(), "");
    EXPECT_EQ(Url::CreateFromResourcePath("/res/a.txt").getUrlString(),
              "file://localhost/res/a.txt");
}

TEST(Url, FilePathsRoundTrip) {
    const char* paths[] = {"/Users/a", "/tmp/a b/c%d?e#f", "/v\xC3\xA9l/x;y=z", "/"};
    for (const char* path : paths) {
        Url url = Url::CreateFromFilePath(path);
        EXPECT_EQ(url.getUrlString().rfind("file://localhost/", 0), 0u) << url.getUrlString();
        std::string back = "stale";
        url.getFilePathEx(back);
        EXPECT_EQ(back, path);
    }
    EXPECT_EQ(Url::CreateFromFilePath("/tmp/a b").getUrlString(), "file://localhost/tmp/a%20b");

    std::string relativeBack;
    Url::CreateFromFilePath("rel/x").getFilePathEx(relativeBack);
    EXPECT_EQ(relativeBack.front(), '/');
    EXPECT_NE(relativeBack.find("/rel/x"), std::string::npos);
}

TEST(Url, FilePathExLeavesOutputOnFailure) {
    std::string out = "kept";
    Url("http://host/a").getFilePathEx(out);
    EXPECT_EQ(out, "kept");
    Url("file://otherhost/a").getFilePathEx(out);
    EXPECT_EQ(out, "kept");
    Url("file://localhost/" + std::string(Url::kMaxFilePathBytes, 'a')).getFilePathEx(out);
    EXPECT_EQ(out, "kept");
    Url("file://localhost/a%00b").getFilePathEx(out);
    EXPECT_EQ(out, "kept");
    Url().getFilePathEx(out);
    EXPECT_EQ(out, "");

    std::string path = "kept";
    EXPECT_TRUE(Url::getFileSystemPathFromResourcePath("/a%20b", path));
    EXPECT_EQ(path, "/a b");
}

TEST(Url, StreamsItsText) {
    std::ostringstream a, b;
    a << Url("ds://localhost/x");
    Url("file:///y") << b;
    EXPECT_EQ(a.str(), "ds://localhost/x");
    EXPECT_EQ(b.str(), "file://localhost/y");
}

}  // namespace url_test
}  // namespace
