/*
 * Checks the web page bundle at three levels against one expected list, kItems, and the source
 * files on disk. The manifest must list the same items in the same order, the wrap must return
 * each item's exact bytes and type, and the content resource must answer requests for page paths
 * with them. Expected bytes are read through sourceOf and fileText, so the source folder and the
 * Roboto font folder must be present when the tests run. The last test reads the page sources
 * directly and searches them for required and forbidden text.
 */
#include "app/webui/VeltroAppWrap.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "sorrel/content/SxWrapResource.h"
#include "testing/CaseName.h"
#include "testing/RecordingWriter.h"

namespace {

constexpr const char* kRobotoFolder = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";

// Reads in binary so that fonts and images compare byte for byte. A file that cannot be opened
// yields an empty string and no error, so callers have to rule that out themselves.
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Where an item's bytes come from: the page folder, or the Debian font package.
std::string sourceOf(const std::string& subPath) {
    const std::string fonts = "assets/fonts/";
    if (subPath.compare(0, fonts.size(), fonts) == 0) {
        // For example, "assets/fonts/Roboto-Bold.ttf" loses its 13-character prefix and becomes
        // kRobotoFolder + "Roboto-Bold.ttf".
        return kRobotoFolder + subPath.substr(fonts.size());
    }
    return std::string(TARNBY_WEBUI_FOLDER) + "/" + subPath;
}

struct ItemCase {
    const char* subPath;
    const char* mimeType;
};
// GoogleTest finds this by argument-dependent lookup and prints the path for a failing parameter;
// without it the struct would be shown as raw bytes.
void PrintTo(const ItemCase& item, std::ostream* out) {
    *out << item.subPath;
}

// The bundle in manifest order: a folder's own files before its subfolders, byte order of names.
const ItemCase kItems[] = {
    {"Waiting.html", "text/html"},
    {"index.html", "text/html"},
    {"assets/grid_item_fallback.png", "image/png"},
    {"assets/css/app.css", "text/css"},
    {"assets/fonts/Roboto-Bold.ttf", "font/ttf"},
    {"assets/fonts/Roboto-Regular.ttf", "font/ttf"},
    {"assets/img/nointernet-prompt-banner.png", "image/png"},
    {"assets/img/welcome-banner.png", "image/png"},
    {"assets/js/app.js", "application/x-javascript"},
    {"assets/js/csp_report.js", "application/x-javascript"},
    {"assets/js/logic.js", "application/x-javascript"},
    {"contrib/ztclient.css", "text/css"},
    {"contrib/ztclient.min.js", "application/x-javascript"},
    {"contrib/ztclient_fonts.css", "text/css"},
    {"contrib/ztutils.min.js", "application/x-javascript"},
};

TEST(WebUiBundleManifest, NamesTheBundleAndListsThePageInOrder) {
    rapidjson::Document manifest;
    manifest.Parse(VeltroAppWrap::k_VeltroAppWrap_manifest);
    ASSERT_FALSE(manifest.HasParseError());
    EXPECT_STREQ(manifest["identity"]["name"].GetString(), "VeltroAppWrap");
    EXPECT_STREQ(manifest["identity"]["kind"].GetString(), "SxWrapManifest");
    EXPECT_EQ(manifest["identity"]["manifestVersion"].GetInt(), 1);
    const std::string fileRoot = manifest["properties"]["fileRoot"].GetString();

    const rapidjson::Value& items = manifest["items"];
    // Must be fatal: the loop below indexes kItems with the manifest's own count.
    ASSERT_EQ(items.Size(), std::size(kItems));
    EXPECT_EQ(VeltroAppWrap::VeltroAppWrap::kItemCount, std::size(kItems));
    for (rapidjson::SizeType i = 0; i < items.Size(); ++i) {
        SCOPED_TRACE(kItems[i].subPath);
        // Ids follow the position, so index.html, second in the list, is "asset_1". Adding or
        // moving a file shifts the ids after it, and kItems has to change in step.
        EXPECT_EQ(items[i]["id"].GetString(), "asset_" + std::to_string(i));
        EXPECT_STREQ(items[i]["subPath"].GetString(), kItems[i].subPath);
        EXPECT_STREQ(items[i]["mimeType"].GetString(), kItems[i].mimeType);
        EXPECT_EQ(items[i]["originalPath"].GetString(), fileRoot + "/" + kItems[i].subPath);
    }
}

class WebUiBundleItem : public ::testing::TestWithParam<ItemCase> {
  protected:
    // Built anew for each test, as GoogleTest constructs a fixture object per case.
    RefPtr<SX_2_3::SxWrap> wrap = VeltroAppWrap::VeltroAppWrap().createSxWrap();
};

// Each file is served unchanged under its path, with the type the page needs.
TEST_P(WebUiBundleItem, ServesTheFileAsItIs) {
    SX_2_3::SxWrapManifest::ItemInfo info;
    const RefPtr<SX_2_3::SxWrapItem> item = wrap->getItem(GetParam().subPath, info);
    ASSERT_TRUE(item) << GetParam().subPath;
    EXPECT_EQ(info.mimeType, GetParam().mimeType);
    const std::string expected = fileText(sourceOf(GetParam().subPath));
    // Keeps an unreadable source from matching an item that is empty too.
    ASSERT_FALSE(expected.empty());
    // The length is passed explicitly because fonts and images contain zero bytes, which would end
    // a plain C string early.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(item->getContent()), item->getContentLength()),
        expected);
}

INSTANTIATE_TEST_SUITE_P(Items, WebUiBundleItem, ::testing::ValuesIn(kItems),
                         [](const ::testing::TestParamInfo<ItemCase>& info) {
                             // Paths contain slashes, dots and hyphens, which GoogleTest does not
                             // accept in test names.
                             return ZT::test::CaseName(info.param.subPath);
                         });

// The bundle as the main window's content resource answers the page.
class WebUiBundleResource : public ::testing::Test {
  protected:
    // Runs before the fixture's members are destroyed, so the resource still exists while the job
    // manager goes.
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    struct Answer {
        // Zero means the resource took the request and an answer follows through the writer; get()
        // waits only in that case.
        int16_t handled;
        int status;
        std::string mimeType;
        std::string body;
    };
    // Sends one GET for a path, which must begin with a slash, and returns what the writer
    // recorded. The return value of handleRequest and the recorded status are separate: a path
    // that is not found is still handled with 0 and then answered with 404.
    Answer get(const std::string& path) {
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
            ZT::Url("sxtp://localhost/sx_api/" + std::string(resource.getResourceName()) + path),
            ZT::eServerRequestGet, ""));
        // Two steps for the two components ahead of the page's path: sx_api and the resource name.
        request->advanceToNextComponent();
        request->advanceToNextComponent();
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        // Taken before the writer is handed over, so the result stays readable after the test
        // drops its own reference to the writer.
        auto record = writer->record();
        request->setMessageWriter(writer);
        Answer answer{resource.handleRequest(request), 0, "", ""};
        request.reset();
        writer.reset();
        if (answer.handled == 0) {
            // A non-fatal check: after a timeout the fields are still copied, and the caller's
            // comparisons report what is missing.
            EXPECT_TRUE(ZT::test::RecordingWriter::waitSent(record, std::chrono::seconds(10)));
        }
        // The record is shared with the writer, so its fields are copied under its mutex.
        std::lock_guard<std::mutex> lock(record->mutex);
        answer.status = record->status;
        answer.mimeType = record->mimeType;
        answer.body = record->body;
        return answer;
    }

    SX_2_3::SxWrapResource resource{VeltroAppWrap::VeltroAppWrap().createSxWrap()};
};

TEST_F(WebUiBundleResource, AnswersThePagePathsAndNotFoundForOthers) {
    struct Case {
        const char* path;
        int status;
        const char* mimeType;
    } const cases[] = {
        {"/index.html", 0, "text/html"},
        {"/contrib/ztclient.min.js", 0, "application/x-javascript"},
        {"/assets/fonts/Roboto-Regular.ttf", 0, "font/ttf"},
        // A file of another build of the page, a renamed or a case-changed path.
        {"/assets/js/app.6681058f.js", 404, ""},
        {"/contrib/jquery-1.12.4.min.js", 404, ""},
        {"/INDEX.HTML", 404, ""},
        {"/assets/../index.html", 404, ""},
    };
    // Paths must match exactly: "/INDEX.HTML" is not folded to lower case, and
    // "/assets/../index.html" is not reduced to "/index.html", so both give 404.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer answer = get(c.path);
        EXPECT_EQ(answer.handled, 0);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.mimeType, c.mimeType);
        if (c.status == 0) {
            // The + 1 skips the leading slash, as sourceOf expects "index.html" and not
            // "/index.html".
            EXPECT_EQ(answer.body, fileText(sourceOf(c.path + 1)));
        }
    }
}

// The page's own files carry their policy and load nothing from elsewhere.
TEST(WebUiPageFiles, EachPageHasItsPolicyAndNoInlineScript) {
    for (const char* page : {"index.html", "Waiting.html"}) {
        SCOPED_TRACE(page);
        const std::string html = fileText(sourceOf(page));
        // These two positive searches also catch an unreadable page, whose empty text would pass
        // the searches for forbidden text below.
        EXPECT_NE(html.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
        EXPECT_NE(html.find("script-src 'self'"), std::string::npos);
        // Matches the common beginning of 'unsafe-inline' and 'unsafe-eval', wherever it stands in
        // the page.
        EXPECT_EQ(html.find("unsafe-"), std::string::npos);
        // Finds only the bare tag; a script element with a src attribute does not match.
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        // Needs white space before "on", so " onclick=" matches while " content=" does not.
        EXPECT_FALSE(std::regex_search(html, std::regex("\\son[a-z]+\\s*=")));  // no handler
        EXPECT_EQ(html.find("http://"), std::string::npos);
        EXPECT_EQ(html.find("https://"), std::string::npos);
    }
    EXPECT_NE(fileText(sourceOf("index.html")).find("id=\"application-manager\""),
              std::string::npos);
    // The address must be one the application's URL handling knows; the factory maps the path
    // segment abortlogin to the action that aborts the login.
    EXPECT_NE(fileText(sourceOf("Waiting.html")).find("href=\"qvapp://localhost/abortlogin\""),
              std::string::npos);
    // The page builds its DOM from text only.
    const std::string app = fileText(sourceOf("assets/js/app.js"));
    // A plain substring search, so even a comment in app.js that mentions one of these names fails
    // the test.
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                             "eval(", "new Function"}) {
        EXPECT_EQ(app.find(sink), std::string::npos) << sink;
    }
}

}  // namespace
