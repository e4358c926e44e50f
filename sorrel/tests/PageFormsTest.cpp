/*
 * Runs tables of inputs through the static helpers that build and read page addresses, and through
 * the filter that matches a cookie's name and domain. A row's input goes into its failure message,
 * so a broken row can be found among the others. The tests share no state and need neither a page
 * nor a display, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "sorrel/content/SxPageForms.h"
#include "sorrel/view/SxCookieFilter.h"

using SX_2_3::CookiePassesFilter;
using SX_2_3::SxPageForms;

// The separator follows the address: after ?x=1 the id is joined with &, otherwise with ?.
// Percent-encoding keeps the id one value, so a&b=c becomes a%26b%3Dc instead of adding a
// parameter b. An empty id leaves the address untouched.
TEST(PageForms, SxIdIsAppendedEncoded) {
    struct Case {
        const char* url;
        const char* id;
        const char* expected;
    } cases[] = {
        {"http://localhost:8000/content/a.html?x=1", "my view", "http://localhost:8000/content/a.html?x=1&sxId=my%20view"},
        {"http://localhost:8000/content/a.html", "abc_local", "http://localhost:8000/content/a.html?sxId=abc_local"},
        {"http://localhost:8000/content/a.html", "a&b=c", "http://localhost:8000/content/a.html?sxId=a%26b%3Dc"},
        {"http://localhost:8000/content/a.html?x=1", "", "http://localhost:8000/content/a.html?x=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SxPageForms::WithSxId(c.url, c.id), c.expected) << c.id;
    }
}

TEST(PageForms, LocalAndTestContentUrls) {
    EXPECT_EQ(SxPageForms::LocalContentUrl("x/y.html"), "http://localhost:8000/content/x/y.html");
    EXPECT_EQ(SxPageForms::TestContentUrl("api.html", false),
              "http://localhost:8000/content/sx_test_content/test_page/api.html");
    // The flag adds the start=true query and leaves the path alone.
    EXPECT_EQ(SxPageForms::TestContentUrl("index.html", true),
              "http://localhost:8000/content/sx_test_content/test_page/index.html?start=true");
}

// The key is pasted into a script: only plain digits pass.
TEST(PageForms, CacheBreakOnlyDigits) {
    // The last cacheBreak parameter decides: 5 then 7 gives 7, and 5 then an empty value gives no
    // key. The name must match in full, so xcacheBreak does not count, and a fragment is cut off
    // first. Twenty digits are the limit; a twenty-first makes the value bad, as does a sign or an
    // escape.
    struct Case {
        const char* url;
        SxPageForms::CacheBreak expected;
        const char* key;
    } cases[] = {
        {"sxtp://localhost:8000/sx_api/a", SxPageForms::kNoCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?x=1", SxPageForms::kNoCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=", SxPageForms::kNoCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak", SxPageForms::kNoCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=1700000000000", SxPageForms::kCacheBreakKey, "1700000000000"},
        {"sxtp://localhost:8000/sx_api/a?q=2&cacheBreak=5&cacheBreak=7", SxPageForms::kCacheBreakKey, "7"},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=5&cacheBreak=", SxPageForms::kNoCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=12#frag", SxPageForms::kCacheBreakKey, "12"},
        {"sxtp://localhost:8000/sx_api/a?xcacheBreak=1", SxPageForms::kNoCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=12345678901234567890", SxPageForms::kCacheBreakKey, "12345678901234567890"},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=123456789012345678901", SxPageForms::kBadCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=1;x()", SxPageForms::kBadCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=1%3Bx()", SxPageForms::kBadCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=-1", SxPageForms::kBadCacheBreak, ""},
        {"sxtp://localhost:8000/sx_api/a?cacheBreak=1&cacheBreak=x", SxPageForms::kBadCacheBreak, ""},
    };
    for (const auto& c : cases) {
        // Starts filled, so the rows without a key prove that the call clears the output.
        std::string key = "stale";
        EXPECT_EQ(SxPageForms::FindCacheBreak(c.url, key), c.expected) << c.url;
        EXPECT_EQ(key, c.key) << c.url;
    }
}

TEST(PageForms, LoadTokensAreFreshHex) {
    std::string a = SxPageForms::NewLoadToken();
    std::string b = SxPageForms::NewLoadToken();
    // 32 lowercase hex digits carry 16 bytes.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// An empty filter lets everything through, and both filters must agree. Names match exactly,
// including case. The domain filter b.c takes b.c itself, .b.c and subdomains at any depth, such
// as x.a.b.c.
TEST(CookieFilter, NameAndDomain) {
    struct Case {
        const char* name;
        const char* nameFilter;
        const char* domain;
        const char* domainFilter;
        bool passes;
    } cases[] = {
        {"sid", "", "a.b.c", "", true},
        {"sid", "sid", "a.b.c", "", true},
        {"sid", "SID", "a.b.c", "", false},
        {"sid", "other", "a.b.c", "b.c", false},
        {"sid", "", ".b.c", "b.c", true},
        {"sid", "", "a.b.c", "b.c", true},
        {"sid", "", "x.a.b.c", "b.c", true},
        {"sid", "", "b.c", "b.c", true},
        {"sid", "", "b.d", "b.c", false},
        {"sid", "", "a.b.d", "b.c", false},
        {"sid", "", "localhost", "localhost", true},
        {"sid", "", "localhost", "b.c", false},
        {"sid", "", "", "b.c", false},
        {"sid", "sid", "x.b.c", "b.c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CookiePassesFilter(c.name, c.nameFilter, c.domain, c.domainFilter), c.passes)
            << c.name << " " << c.nameFilter << " " << c.domain << " " << c.domainFilter;
    }
}
