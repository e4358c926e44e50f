/*
 * Pins down how the content handler turns sxtp URLs into API paths or file paths, sorts requests
 * by kind and host, and picks MIME types. Redirects are registered on a handler first, and tables
 * of URLs then run through expectSources. The folder tests work on real folders and symbolic
 * links, because the answer there depends on where a path leads on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/Url.h"
#include "sorrel/content/SxContentHandler.h"
#include "testing/TestRoot.h"

using SX_2_3::SxContentHandler;
using SX_2_3::eContentRedirectType;

namespace {

constexpr eContentRedirectType kNone = SX_2_3::eNoRedirect;
constexpr eContentRedirectType kFolder = SX_2_3::eRedirectToFolder;
constexpr eContentRedirectType kApi = SX_2_3::eRedirectToApi;

struct SourceCase {
    const char* url;
    eContentRedirectType type;
    std::string target;
};

// The target starts with a marker text. For kNone the handler must leave it alone, so the target
// given in such a case is ignored; otherwise the marker must be replaced completely.
void expectSources(const SxContentHandler& handler, const std::vector<SourceCase>& cases) {
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.url);
        std::string target = "untouched";
        EXPECT_EQ(handler.getAssetStreamSource(c.url, target), c.type);
        EXPECT_EQ(target, c.type == kNone ? "untouched" : c.target);
    }
}

TEST(ContentHandlerTest, ResolvesContentPathsThroughTheLongestMatchingRedirect) {
    SxContentHandler handler;
    // An empty subpath has no components, so it matches whatever the longer redirects don't and
    // serves as the fallback.
    handler.setContentSubpathRedirect("", "sx_content", kApi);
    // The slash in front of the target makes no difference: the result is /sx_api/fonts/a.woff,
    // without a doubled slash.
    handler.setContentSubpathRedirect("fonts", "/fonts", kApi);
    handler.setContentSubpathRedirect("a", "api_a", kApi);
    handler.setContentSubpathRedirect("a/b", "api_ab", kApi);
    // For a/b/c both "a" and "a/b" match; the longer one wins and leaves c, giving
    // /sx_api/api_ab/c. Components are percent-decoded, and query and fragment are dropped. The
    // bare /content has no redirect even though the empty subpath is registered.
    expectSources(handler, {
        {"sxtp://localhost/content/fonts/a.woff", kApi, "/sx_api/fonts/a.woff"},
        {"sxtp://localhost/content/index.html", kApi, "/sx_api/sx_content/index.html"},
        {"sxtp://localhost/content/a/b/c", kApi, "/sx_api/api_ab/c"},
        {"sxtp://localhost/content/a/c", kApi, "/sx_api/api_a/c"},
        {"sxtp://localhost/content/a/b", kApi, "/sx_api/api_ab"},
        {"sxtp://localhost/content/my%20page.html", kApi, "/sx_api/sx_content/my page.html"},
        {"sxtp://localhost/content/x.html?v=1#top", kApi, "/sx_api/sx_content/x.html"},
        {"sxtp://localhost/content", kNone, ""},
        {"sxtp://localhost/", kNone, ""},
    });
    // Longest first; among equals, the earlier added first.
    std::vector<size_t> lengths;
    for (const auto& redirect : handler.getRedirects()) {
        lengths.push_back(redirect->getPathLength());
    }
    // In order these are a/b, then the two one-component redirects, then the empty one. A lookup
    // that takes the first match therefore gets the longest.
    EXPECT_EQ(lengths, (std::vector<size_t>{2, 1, 1, 0}));
    EXPECT_EQ(handler.getRedirects().front()->getPathComps(),
              (std::vector<std::string>{"a", "b"}));
}

TEST(ContentHandlerTest, ARedirectIsReplacedEvenByAnotherTypeAndRemovedByAnEmptyTarget) {
    SxContentHandler handler;
    handler.setContentSubpathRedirect("fonts", "fonts", kApi);
    // "fonts" and "/fonts" are the same key, so this call replaces the API redirect and the list
    // stays at one entry.
    handler.setContentSubpathRedirect("/fonts", "/srv/fonts", kFolder);
    ASSERT_EQ(handler.getRedirects().size(), 1u);
    EXPECT_EQ(handler.getRedirects().front()->getRedirectType(), kFolder);
    // The empty target alone decides the removal. The type passed is kApi although the stored
    // redirect is a folder one.
    handler.setContentSubpathRedirect("fonts", "", kApi);
    EXPECT_TRUE(handler.getRedirects().empty());
    std::string target;
    EXPECT_EQ(handler.getAssetStreamSource("sxtp://localhost/content/fonts/a.woff", target), kNone);
}

// A folder redirect appends the page's decoded components; none of them may lead out of it.
class FolderRedirectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = ZT::test::TestRoot::makeFolder("site");
        outside = ZT::test::TestRoot::makeFolder("secret");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test reads the folder.
        std::ofstream(outside + "/key.txt") << "secret";
        std::ofstream(folder + "/inside.txt") << "page";
        ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
        // Two links with opposite outcomes: escape leads out of the folder and must be refused,
        // while alias leads to a folder inside and must work. Links as such are not forbidden.
        ASSERT_EQ(::symlink(outside.c_str(), (folder + "/escape").c_str()), 0);
        ASSERT_EQ(::symlink((folder + "/sub").c_str(), (folder + "/alias").c_str()), 0);
        // Maps all content to the folder, which is why the cases expect kFolder without a redirect
        // of their own.
        handler.setPathToContent(folder);
    }

    std::string folder;
    std::string outside;
    SxContentHandler handler;
};

TEST_F(FolderRedirectTest, ServesPathsInsideTheFolderOnly) {
    // The file a/b.html does not exist and still gets a path, so existence is not part of the
    // answer. A path through alias keeps that name and is not replaced by the link's destination.
    // Dot components are refused even where they would stay inside, as in ./inside.txt, and so are
    // components whose decoded form holds a slash or a zero byte.
    expectSources(handler, {
        {"sxtp://localhost/content/a/b.html", kFolder, folder + "/a/b.html"},
        {"sxtp://localhost/content/inside.txt", kFolder, folder + "/inside.txt"},
        {"sxtp://localhost/content/sub/new%20file.txt", kFolder, folder + "/sub/new file.txt"},
        {"sxtp://localhost/content/alias/x.txt", kFolder, folder + "/alias/x.txt"},
        {"sxtp://localhost/content/../secret/key.txt", kNone, ""},
        {"sxtp://localhost/content/sub/..", kNone, ""},
        {"sxtp://localhost/content/./inside.txt", kNone, ""},
        {"sxtp://localhost/content/%2e%2e/secret/key.txt", kNone, ""},
        {"sxtp://localhost/content/sub%2F..%2F..%2Fsecret%2Fkey.txt", kNone, ""},
        {"sxtp://localhost/content/inside.txt%00.png", kNone, ""},
        {"sxtp://localhost/content/escape/key.txt", kNone, ""},
        {"sxtp://localhost/content/escape", kNone, ""},
    });
}

TEST(ContentHandlerTest, TellsContentFromApiRequestsAndOnlyLocalhostIsLocal) {
    SxContentHandler handler;
    struct Case {
        const char* url;
        int kind;
        bool local;
    } const cases[] = {
        {"sxtp://localhost/content/index.html", SxContentHandler::kContentHandler, true},
        {"sxtp://localhost/sx_api/handler_map", SxContentHandler::kApiHandler, true},
        {"sxtp://localhost/other/x", SxContentHandler::kNoHandler, true},
        {"sxtp://localhost/", SxContentHandler::kNoHandler, true},
        {"sxtp://LOCALHOST/content/a", SxContentHandler::kContentHandler, false},
        {"sxtp://127.0.0.1/content/a", SxContentHandler::kContentHandler, false},
        {"sxtp://localhost.example.com/content/a", SxContentHandler::kContentHandler, false},
        {"sxtp://evil/sx_api/x", SxContentHandler::kApiHandler, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ZT::Url url(c.url);
        EXPECT_EQ(handler.getCustomHandlerForRequest(url), c.kind);
        EXPECT_EQ(handler.isLocalhostRequest(url), c.local);
    }
}

TEST(ContentHandlerTest, MimeTypesComeFromTheExtensionInAnyCase) {
    // Unlisted extensions such as webp, and the empty one, fall back to text/html. For ttf the
    // type is application/x-font-ttf, unlike the font/ttf that the fonts bundle gives its own
    // items.
    struct Case {
        const char* extension;
        const char* type;
    } const cases[] = {
        {"css", "text/css"},         {"jpg", "image/jpeg"},        {"JPEG", "image/jpeg"},
        {"js", "application/x-javascript"}, {"json", "application/json"},
        {"less", "text/css"},        {"mov", "video/quicktime"},   {"mp4", "video/mp4"},
        {"otf", "font/otf"},         {"PNG", "image/png"},         {"svg", "image/svg+xml"},
        {"gif", "image/gif"},        {"ttf", "application/x-font-ttf"},
        {"txt", "text/plain"},       {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"webp", "text/html"},       {"", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        std::string type;
        SxContentHandler::MimeTypeFromExt(c.extension, type);
        EXPECT_EQ(type, c.type);
    }
}

}  // namespace
