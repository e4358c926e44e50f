// Product thumbnails for the page: which file is served for which name, and which never is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/resources/MediaResource.h"
#include "app/resources/tests/ResourceRequests.h"
#include "foundation/Base64.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "testing/TestRoot.h"

namespace {

using ZT::eServerRequestGet;
using ZT::MediaResource;
using ZT::test::askResource;
using ZT::test::PageReply;
using ZT::test::RecordingWriter;
using ZT::test::TestRoot;

const char kProfiles[] = "/var/opt/Veltro/RovuduvUroze/plugins/profiles";
const char kMedia[] = "/var/opt/Veltro/Dir Izedora/Content/media";
// The length is given explicitly, so the first part is exactly 8 bytes; with "atlas" the whole is
// 13, the total that the range test expects.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "atlas";
// Differs from kPng so that the body alone shows which of the two folders a thumbnail came from.
const char kJpeg[] = "\xff\xd8\xff skeleton";

// Builds both thumbnail folders under the test root before each test, including two links whose
// names look ordinary but whose target lies outside.
class MediaResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot::writeSystemFile(std::string(kProfiles) + "/family/product/plugin-thumbnail.png",
                                  kPng);
        // net.maker.family.product gets a file here as well as the one above, so the tests can see
        // which of the two is preferred.
        for (const char* name :
             {"net.maker.family.product", "net.maker.family.other", "short.id", "one"}) {
            TestRoot::writeSystemFile(std::string(kMedia) + "/" + name + "-thumbnail.jpg", kJpeg);
        }
        // Links that lead out of their folders.
        TestRoot::writeSystemFile("/var/opt/secret.jpg", "secret");
        const std::string root = TestRoot::path();
        // The media folder already exists because the loop above wrote into it; symlink() would
        // not create it.
        ASSERT_EQ(::symlink((root + "/var/opt/secret.jpg").c_str(),
                            (root + kMedia + "/net.maker.link-thumbnail.jpg").c_str()),
                  0);
        // No file was written to this folder, so it has to be made before a link can be placed in
        // it.
        TestRoot::makeFolder("var/opt/Veltro/RovuduvUroze/plugins/profiles/family/out");
        ASSERT_EQ(::symlink((root + "/var/opt/secret.jpg").c_str(),
                            (root + kProfiles + "/family/out/plugin-thumbnail.png").c_str()),
                  0);
        media->initialize();
    }
    // Runs before the fixture's members are destroyed, so media still exists while the job manager
    // is taken down.
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    RefPtr<MediaResource> media{new MediaResource()};
};

TEST_F(MediaResourceTest, TheAtlasThumbnailComesFirstThenTheSkeleton) {
    // A status of 0 with an empty body means that nothing was found; 400 is kept for names that
    // are not identifiers.
    struct Case {
        const char* query;
        int status;
        std::string body;
        const char* mimeType;
    };
    // short.id and one have too few parts for a profile path and go straight to the skeleton.
    // net.maker.family.out has no skeleton file, so once its link is refused nothing is left to
    // serve.
    const std::vector<Case> cases = {
        {"?name=net.maker.family.product", 0, kPng, "image/png"},
        {"?name=net.maker.family.other", 0, kJpeg, "image/jpeg"},
        {"?name=short.id", 0, kJpeg, "image/jpeg"},
        {"?name=one", 0, kJpeg, "image/jpeg"},
        {"?name=net.maker.none", 0, "", ""},
        {"", 0, "", ""},
        {"?name=", 0, "", ""},
        {"?other=net.maker.family.product", 0, "", ""},
        // Names that are not identifiers open nothing.
        {"?name=..%2Fx", 400, "", ""},
        {"?name=a%2Fb", 400, "", ""},
        {"?name=a..b", 400, "", ""},
        {"?name=.a", 400, "", ""},
        {"?name=a.", 400, "", ""},
        {"?name=a%20b", 400, "", ""},
        // Real paths that leave their folders are not served.
        {"?name=net.maker.link", 0, "", ""},
        {"?name=net.maker.family.out", 0, "", ""},
    };
    for (const Case& c : cases) {
        const PageReply reply = askResource(RefPtr<ZT::ServerResourceHandlerBase>(media),
                                            eServerRequestGet, std::string("/media") + c.query);
        // The handler returns 0 even where the page sees 400, because the status travels in the
        // reply that was sent.
        EXPECT_EQ(reply.returned, 0) << c.query;
        ASSERT_TRUE(reply.sent) << c.query;
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.raw, c.body) << c.query;
        EXPECT_EQ(reply.mimeType, c.mimeType) << c.query;
    }
}

TEST_F(MediaResourceTest, ARequestedRangeIsServedAlone) {
    // Built by hand because the range has to be set on the writer before the handler sees the
    // request.
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
        ZT::Url("sxtp://localhost/media?name=net.maker.family.product"), eServerRequestGet, ""));
    request->advanceToNextComponent();
    RefPtr<RecordingWriter> writer(new RecordingWriter());
    writer->setRequestedRange(1, 3);
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
    // Returning 0 means that the request was taken on, not that the data is written, so the body
    // may be read only after the wait below.
    ASSERT_EQ(media->handleRequest(request), 0);
    // The file job closes the message when it is done.
    ASSERT_TRUE(RecordingWriter::waitSent(writer->record(), std::chrono::seconds(20)));
    // Both ends of the range are inclusive: 1 to 3 covers 3 - 1 + 1 = 3 bytes, and that count is
    // the second argument of substr.
    EXPECT_EQ(writer->body(), kPng.substr(1, 3));
    int64_t first = 0, last = 0, total = 0;
    ASSERT_TRUE(writer->getProvidedRange(first, last, total));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    // The size of the whole file, 13, and not the 3 bytes served.
    EXPECT_EQ(total, static_cast<int64_t>(kPng.size()));
}

TEST_F(MediaResourceTest, ARequestWithoutWriterIs400) {
    RefPtr<ZT::ServerRequest> request(
        new ZT::ServerRequest(ZT::Url("sxtp://localhost/media?name=one"), eServerRequestGet, ""));
    request->advanceToNextComponent();
    // With no writer there is nothing to send a status through, so here it is the return value
    // that carries the error.
    EXPECT_EQ(media->handleRequest(request), 400);
}

TEST_F(MediaResourceTest, CandidatePaths) {
    const std::string root = TestRoot::path();
    // The first two parts of the identifier are dropped and the rest become folders:
    // net.maker.family.product gives /family/product and a.b.c gives /c. With a.b nothing remains,
    // and the path is empty.
    EXPECT_EQ(media->getRovuduvUrozePathFromIdentifier("net.maker.family.product"),
              root + kProfiles + "/family/product");
    EXPECT_EQ(media->getRovuduvUrozePathFromIdentifier("a.b.c"), root + kProfiles + "/c");
    EXPECT_EQ(media->getRovuduvUrozePathFromIdentifier("a.b"), "");
    // The skeleton path uses the undivided identifier as its file name, so two parts are enough.
    EXPECT_EQ(media->getProductSkeletonThumbnailFromIdentifier("a.b"),
              root + kMedia + "/a.b-thumbnail.jpg");

    for (const auto& row :
         std::vector<std::pair<std::string, bool>>{{"net.maker.family.product", true},
                                                   {"a-b_c.D9", true},
                                                   {"x", true},
                                                   {"", false},
                                                   {".", false},
                                                   {"a..b", false},
                                                   {"../x", false},
                                                   {"a/b", false},
                                                   {"a\\b", false},
                                                   {"a b", false},
                                                   {"caf\xc3\xa9", false}}) {
        // Dots may only separate non-empty parts, and slashes, backslashes, spaces and non-ASCII
        // bytes are refused. This keeps a name from climbing out of the folder it is appended to.
        EXPECT_EQ(MediaResource::isIdentifier(row.first), row.second) << row.first;
    }
}

TEST_F(MediaResourceTest, MediaResponsesStayInTheMediaFolder) {
    struct Case {
        const char* path;
        bool served;
    };
    // The link lies inside the media folder by name and leaves it only through its target, so
    // comparing the path text would not be enough to refuse it.
    for (const Case& c : {Case{"one-thumbnail.jpg", true}, Case{"../../../secret.jpg", false},
                          Case{"net.maker.link-thumbnail.jpg", false}, Case{"", false}}) {
        json::Object request;
        request["path"] = json::String(c.path);
        json::Object reply;
        EXPECT_EQ(media->getMediaResponse(request, reply), c.served) << c.path;
        if (c.served) {
            EXPECT_EQ(json::String(reply["data"]).Value(), ZT::Base64::encode(kJpeg)) << c.path;
            EXPECT_EQ(json::String(reply["extension"]).Value(), "jpg");
        } else {
            // A refusal must leave the reply untouched, so that a caller finds neither data nor an
            // extension in it.
            EXPECT_TRUE(reply.Empty()) << c.path;
        }
    }
    json::Object missing;
    // The extension is taken from the path and is set even when the file cannot be read. Callers
    // have to look for "data" to know whether there is any content.
    ZT::MediaResource::fillResponseWithB64EncodedData("/no/such/file.png", missing);
    EXPECT_EQ(json::String(missing["extension"]).Value(), "png");
    EXPECT_EQ(missing.Find("data"), missing.End());
}

}  // namespace
