/*
 * Checks the bundle classes from the manifest reader up to the resource that answers requests.
 * Small builders paste manifest JSON together, and TestWrapFactory joins that text with three
 * static byte arrays into a wrap. The manifest tests look at parsing and look-up, the wrap test at
 * the step from sub-path through manifest entry to bytes, and the resource tests send requests
 * through a fixture that records what is written. The order of the byte arrays has to agree with
 * the asset_ numbers in the manifest, since an entry finds its bytes by identifier.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "sorrel/content/SxWrap.h"
#include "sorrel/content/SxWrapResource.h"
#include "testing/RecordingWriter.h"

using SX_2_3::SxWrap;
using SX_2_3::SxWrapFactory;
using SX_2_3::SxWrapManifest;
using SX_2_3::SxWrapResource;
using ZT::test::RecordingWriter;

namespace {

// The name and file root are fixed because the tests compare them literally; only the kind and the
// items vary. Items arrive as ready JSON joined by commas, so an empty string gives an empty
// array.
std::string manifestText(const std::string& kind, const std::string& items) {
    return "{\"identity\": {\"name\": \"TestWrap\", \"kind\": \"" + kind +
           "\", \"manifestVersion\": 1}, \"properties\": {\"fileRoot\": \"/build/root\"}, "
           "\"items\": [" + items + "]}";
}

// Index 1 with "assets/css/app.css" gives the id "asset_1" and the original path
// "/build/root/assets/css/app.css". The arguments are pasted in without escaping, so they must
// hold no quotes or backslashes.
std::string itemText(int index, const std::string& subPath, const char* mimeType) {
    std::string text = "{\"id\": \"asset_" + std::to_string(index) + "\", \"originalPath\": "
                       "\"/build/root/" + subPath + "\", \"subPath\": \"" + subPath + "\"";
    // A null type leaves the key out altogether, while an empty string writes the key with an
    // empty value. The reader treats the two differently: the first makes it fail, the second is
    // accepted.
    if (mimeType != nullptr) {
        text += std::string(", \"mimeType\": \"") + mimeType + "\"";
    }
    return text + "}";
}

const unsigned char kIndex[] = "<html>index</html>";
const unsigned char kStyle[] = "body{}";
const unsigned char kPlain[] = "no type";

// A generated factory in miniature: three items over static bytes.
class TestWrapFactory : public SxWrapFactory {
  public:
    explicit TestWrapFactory(std::string manifest) : _manifest(std::move(manifest)) {}
    RefPtr<SxWrap> createSxWrap() override {
        const unsigned char* bytes[] = {kIndex, kStyle, kPlain};
        // The literals carry a terminating zero that is not content, hence the subtraction:
        // "body{}" takes 7 bytes as an array and is served as 6.
        const uint64_t lengths[] = {sizeof(kIndex) - 1, sizeof(kStyle) - 1, sizeof(kPlain) - 1};
        return BuildWrap(_manifest.c_str(), 3, bytes, lengths);
    }

  private:
    std::string _manifest;
};

// Items 0, 1 and 2 stand in the same order as the arrays in createSxWrap. The last one has an
// empty type, which the resource test relies on for its default type.
std::string goodManifest() {
    return manifestText("SxWrapManifest", itemText(0, "index.html", "text/html") + "," +
                                              itemText(1, "assets/css/app.css", "text/css") +
                                              "," + itemText(2, "plain", ""));
}

// Each case parses one text, then probes the manifest even when parsing failed, because items read
// before the fault stay in it. In the third case a.html is found although initWithJson returns
// false, and c.html is missing although it is well formed. The missing names of the good manifest
// show that a look-up takes the whole sub-path in its exact case: neither "Index.html" nor the
// bare "app.css" matches.
TEST(WrapManifestTest, ReadsTheManifestAsItsRulesSay) {
    struct Case {
        const char* what;
        std::string text;
        bool read;
        std::vector<std::string> found;  // sub-paths that getItem knows afterwards
        std::vector<std::string> missing;
    } const cases[] = {
        {"a good manifest", goodManifest(), true, {"index.html", "assets/css/app.css", "plain"},
         {"Index.html", "app.css", ""}},
        {"another kind", manifestText("SxOther", itemText(0, "index.html", "text/html")), false,
         {}, {"index.html"}},
        {"an item without a type stops the reading there",
         manifestText("SxWrapManifest", itemText(0, "a.html", "text/html") + "," +
                                            itemText(1, "b.html", nullptr) + "," +
                                            itemText(2, "c.html", "text/html")),
         false, {"a.html"}, {"b.html", "c.html"}},
        {"no items", "{\"identity\": {\"kind\": \"SxWrapManifest\"}, \"properties\": {}}", false,
         {}, {}},
        {"identity of the wrong type", "{\"identity\": [], \"properties\": {}, \"items\": []}",
         false, {}, {}},
        {"an item that is not an object",
         manifestText("SxWrapManifest", itemText(0, "a.html", "text/html") + ", 7"), false,
         {"a.html"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SxWrapManifest manifest;
        EXPECT_EQ(manifest.initWithJson(c.text), c.read);
        for (const std::string& subPath : c.found) {
            SxWrapManifest::ItemInfo info;
            EXPECT_TRUE(manifest.getItem(subPath, info)) << subPath;
            EXPECT_EQ(info.subPath, subPath);
        }
        for (const std::string& subPath : c.missing) {
            // Filled with a marker beforehand, so the check below can tell that a failed look-up
            // in the manifest leaves the caller's info as it was.
            SxWrapManifest::ItemInfo info("keep", "keep", "keep", "keep");
            EXPECT_FALSE(manifest.getItem(subPath, info)) << subPath;
            EXPECT_EQ(info.id, "keep");
        }
    }

    SxWrapManifest manifest;
    ASSERT_TRUE(manifest.initWithJson(goodManifest()));
    EXPECT_EQ(manifest.getManifestName(), "TestWrap");
    EXPECT_EQ(manifest.getOriginalFileRoot(), "/build/root");
    SxWrapManifest::ItemInfo info;
    ASSERT_TRUE(manifest.getItem("assets/css/app.css", info));
    EXPECT_EQ(info.id, "asset_1");
    EXPECT_EQ(info.originalPath, "/build/root/assets/css/app.css");
    EXPECT_EQ(info.mimeType, "text/css");
}

// Items 0 and 5 share "a.js". The manifest is keyed by sub-path, so the count is 1 and the entry
// carries the id and type of the second one. The number in an id need not match the item's
// position in the list.
TEST(WrapManifestTest, TheLaterOfTwoItemsWithOneSubPathWins) {
    SxWrapManifest manifest;
    ASSERT_TRUE(manifest.initWithJson(manifestText(
        "SxWrapManifest", itemText(0, "a.js", "text/plain") + "," + itemText(5, "a.js", "application/x-javascript"))));
    EXPECT_EQ(manifest.getItemCount(), 1u);
    SxWrapManifest::ItemInfo info;
    ASSERT_TRUE(manifest.getItem("a.js", info));
    EXPECT_EQ(info.id, "asset_5");
    EXPECT_EQ(info.mimeType, "application/x-javascript");
}

// A look-up has two stages, sub-path to manifest entry and then entry id to bytes, and either can
// miss. The test separates the two misses: with the entry present but no bytes the info is still
// filled in, and with no entry it is cleared.
TEST(WrapTest, FindsItemsThroughTheManifestAndKeepsInfoOfAnItemMissingItsBytes) {
    // The factory is a temporary and is destroyed at the end of this statement, so everything
    // below also needs the wrap to work without the factory's manifest string.
    RefPtr<SxWrap> wrap = TestWrapFactory(goodManifest()).createSxWrap();
    EXPECT_EQ(wrap->getItemCount(), 3u);
    EXPECT_FALSE(wrap->getServeOriginalFiles());
    SxWrapManifest::ItemInfo info;
    RefPtr<SX_2_3::SxWrapItem> item = wrap->getItem("assets/css/app.css", info);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getId(), "asset_1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->getContent()),
                          item->getContentLength()),
              "body{}");

    // The manifest knows the sub-path but no item has its identifier.
    RefPtr<SxWrap> sparse(new SxWrap());
    RefPtr<SxWrapManifest> manifest(new SxWrapManifest());
    manifest->addItem(SxWrapManifest::ItemInfo("asset_9", "", "ghost.html", "text/html"));
    sparse->setManifest(manifest);
    EXPECT_FALSE(sparse->getItem("ghost.html", info));
    EXPECT_EQ(info.id, "asset_9");
    EXPECT_FALSE(sparse->getItem("none.html", info));
    // The info still held "asset_9" from the look-up before, so an empty id proves that the wrap
    // resets it. This differs from the manifest's own getItem, which leaves it alone.
    EXPECT_EQ(info.id, "");

    // The look-up without a copy finds the same, pointing at the manifest's own entry.
    const SxWrapManifest::ItemInfo* entry = nullptr;
    item = wrap->findItem("assets/css/app.css", entry);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getId(), "asset_1");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->subPath, "assets/css/app.css");
    // Equal addresses show that no copy was made. Such a pointer is good only as long as the
    // manifest keeps the entry.
    EXPECT_EQ(entry, wrap->getManifest()->findItem("assets/css/app.css"));
    EXPECT_FALSE(sparse->findItem("ghost.html", entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, "asset_9");
    EXPECT_FALSE(sparse->findItem("none.html", entry));
    // The pointer was set to the ghost.html entry just above, so null here means that the failed
    // look-up reset it.
    EXPECT_EQ(entry, nullptr);
    EXPECT_FALSE(SxWrap().findItem("assets/css/app.css", entry));  // no manifest
    EXPECT_EQ(entry, nullptr);

    // The base factory gives a usable wrap without manifest or items, not a null reference.
    RefPtr<SxWrap> empty = SxWrapFactory().createSxWrap();
    EXPECT_TRUE(empty->getManifest().isNull());
    EXPECT_EQ(empty->getItemCount(), 0u);
}

// The resource as the API root reaches it: /sx_api/<name>/<sub-path>, the cursor past the name.
class WrapResourceTest : public ::testing::Test {
  protected:
    // Runs after the test body has returned, so the resources local to a test are gone before the
    // job manager is destroyed. The next test starts without the old instance.
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    // Two results are kept apart: handled is what handleRequest returned, while the other fields
    // are what reached the writer. A status of 0 goes with content that was served or with nothing
    // written at all.
    struct Answer {
        int16_t handled;
        int status;
        std::string mimeType;
        std::string body;
    };
    // Plays the part of the API root for one request and gathers both the return value and the
    // written reply. The path is appended directly to the resource name, so it must start with a
    // slash or be empty.
    Answer ask(SxWrapResource& resource, ZT::_zt_server_request_methods action,
               const std::string& path) {
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
            ZT::Url("sxtp://localhost/sx_api/" + std::string(resource.getResourceName()) + path),
            action, ""));
        // The first step passes sx_api and the second the resource's name, which leaves the cursor
        // where the resource expects its sub-path.
        request->advanceToNextComponent();
        request->advanceToNextComponent();
        RefPtr<RecordingWriter> writer(new RecordingWriter());
        // The record is shared apart from the writer, so it can still be read once the writer has
        // been released.
        auto record = writer->record();
        request->setMessageWriter(writer);
        Answer answer{resource.handleRequest(request), 0, "", ""};
        // The test drops its own references before waiting, so the reply does not depend on this
        // function keeping the request or the writer alive.
        request.reset();
        writer.reset();
        // Zero means that the resource took the request and replies through the writer, possibly
        // later, hence the wait of up to 10 seconds. With any other value no reply is expected,
        // and waiting would only run into the timeout.
        if (answer.handled == 0) {
            EXPECT_TRUE(RecordingWriter::waitSent(record, std::chrono::seconds(10)));
        }
        // The reply may be written on another thread, so the fields are copied under the record's
        // lock.
        std::lock_guard<std::mutex> lock(record->mutex);
        answer.status = record->status;
        answer.mimeType = record->mimeType;
        answer.body = record->body;
        return answer;
    }
};

// An unknown sub-path and a refused method both end in 404 but by different ways. For
// "/nothing.html" the resource returns 0 and writes the 404 itself; for a POST, a DELETE or an
// empty sub-path it returns 404 and writes nothing. The item with an empty type goes out as
// text/html.
TEST_F(WrapResourceTest, AnswersGetsForSubPathsAndNothingElse) {
    SxWrapResource resource(TestWrapFactory(goodManifest()).createSxWrap());
    EXPECT_STREQ(resource.getResourceName(), "sx_content");
    struct Case {
        const char* what;
        ZT::_zt_server_request_methods action;
        const char* path;
        int16_t handled;
        int status;
        const char* mimeType;
        const char* body;
    } const cases[] = {
        {"an item", ZT::eServerRequestGet, "/index.html", 0, 0, "text/html", "<html>index</html>"},
        {"an item in a folder", ZT::eServerRequestGet, "/assets/css/app.css", 0, 0, "text/css",
         "body{}"},
        {"an item without a type", ZT::eServerRequestGet, "/plain", 0, 0, "text/html", "no type"},
        {"an unknown sub-path", ZT::eServerRequestGet, "/nothing.html", 0, 404, "", ""},
        {"a POST", ZT::eServerRequestPost, "/index.html", 404, 0, "", ""},
        {"a DELETE", ZT::eServerRequestDelete, "/index.html", 404, 0, "", ""},
        {"the resource itself", ZT::eServerRequestGet, "", 404, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = ask(resource, c.action, c.path);
        EXPECT_EQ(answer.handled, c.handled);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.mimeType, c.mimeType);
        EXPECT_EQ(answer.body, c.body);
    }
}

// A rejected manifest still yields a wrap, so its resource accepts the request and writes a 404
// for each sub-path it cannot find. A resource built without any wrap returns 500 instead.
TEST_F(WrapResourceTest, ARejectedManifestOrAMissingBundleServesNothing) {
    SxWrapResource rejected(
        TestWrapFactory(manifestText("Other", itemText(0, "index.html", "text/html")))
            .createSxWrap(),
        "fonts");
    EXPECT_STREQ(rejected.getResourceName(), "fonts");
    EXPECT_EQ(ask(rejected, ZT::eServerRequestGet, "/index.html").status, 404);

    SxWrapResource without;
    EXPECT_EQ(ask(without, ZT::eServerRequestGet, "/index.html").handled, 500);
}

}  // namespace

// In development the build machine's file is served in place of the item, with the same type.
TEST_F(WrapResourceTest, ServesTheOriginalFileWhenAskedTo) {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tarnby-wrap-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string original = std::string(folder) + "/page.html";
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the first request.
        std::ofstream(original) << "<html>from disk</html>";
    }
    RefPtr<SxWrap> wrap(new SxWrap());
    RefPtr<SxWrapManifest> manifest(new SxWrapManifest());
    // This item has both a file and bundled bytes with different text, so the body tells which
    // source was used. Its empty type must come out as text/html from disk too.
    manifest->addItem(SxWrapManifest::ItemInfo("asset_0", original, "page.html", ""));
    manifest->addItem(SxWrapManifest::ItemInfo("asset_1", "", "bundled.css", "text/css"));
    wrap->setManifest(manifest);
    wrap->addItem(RefPtr<SX_2_3::SxWrapItem>(
        new SX_2_3::SxWrapItem("asset_0", kIndex, sizeof(kIndex) - 1)));
    wrap->addItem(RefPtr<SX_2_3::SxWrapItem>(
        new SX_2_3::SxWrapItem("asset_1", kStyle, sizeof(kStyle) - 1)));
    wrap->setServeOriginalFiles(true);
    SxWrapResource resource(wrap);

    const Answer fromDisk = ask(resource, ZT::eServerRequestGet, "/page.html");
    EXPECT_EQ(fromDisk.status, 0);
    EXPECT_EQ(fromDisk.mimeType, "text/html");
    EXPECT_EQ(fromDisk.body, "<html>from disk</html>");
    // An item without an original path is served from the bundle.
    const Answer bundled = ask(resource, ZT::eServerRequestGet, "/bundled.css");
    EXPECT_EQ(bundled.mimeType, "text/css");
    EXPECT_EQ(bundled.body, "body{}");

    ::unlink(original.c_str());
    ::rmdir(folder);
}
