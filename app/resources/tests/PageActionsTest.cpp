// What the page asks the desktop to open, through a recording default application, and the
// error report through a fake package builder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/resources/tests/ActionPage.h"
#include "model/ContentLocations.h"
#include "testing/FakeSupportPackageBuilder.h"
#include "testing/RecordingDesktopHandler.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::test::ActionPage;
using ZT::test::ApiRootHarness;
using ZT::test::FakeSupportPackageBuilder;
using ZT::test::RecordingDesktopHandler;

namespace {

// The recording handler is in place before the application asks the desktop for anything.
class PageActionsTest : public ::testing::Test {
  protected:
    // Runs before start() builds the application, so that nothing in it finds the session bus
    // through this variable.
    PageActionsTest() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    // Not done in SetUp, so that a test can choose the variation or put files in place first.
    // Until this is called, page is null.
    void start(const std::string& variation = "development") {
        page.reset(new ActionPage(variation));
    }

    // GIO hands a local file over as its path or as its file address.
    static bool namesFile(const std::string& opened, const std::string& path) {
        // The address is put together without percent-encoding, so the comparison suits only paths
        // that need none, such as /tmp/a.txt.
        return opened == path || opened == "file://" + path;
    }

    // Declared before page, so it exists before the application is built and is still there while
    // the application is taken down.
    RecordingDesktopHandler desktop;
    std::unique_ptr<ActionPage> page;
};

// ---- "openurl" ----

TEST_F(PageActionsTest, OpenUrlOpensWebAddressesOnly) {
    start();
    // An errorCode of 0 stands for success. The javascript row uses the R"x( form because its text
    // contains a bracket followed by a quote, which would end a plain raw string.
    struct Case {
        const char* body;
        int errorCode;
        const char* payload;
    };
    // Refusals first: afterwards the one address opened must be the only one recorded. "null":
    // no body.
    const Case cases[] = {
        {"{}", 400, "null"},
        {R"({"url":7})", 400, "null"},
        {R"({"url":"file:///etc/passwd"})", 400,
         R"({"accepted":false,"url":"file:///etc/passwd","error":"Only http and https addresses are opened."})"},
        {R"x({"url":"javascript:alert(1)"})x", 400,
         R"x({"accepted":false,"url":"javascript:alert(1)","error":"Not an absolute address."})x"},
        {R"({"url":"qvapp://localhost/install/x"})", 400,
         R"({"accepted":false,"url":"qvapp://localhost/install/x","error":"Only http and https addresses are opened."})"},
        {R"({"url":""})", 400, R"({"accepted":false,"url":"","error":"Not an absolute address."})"},
        {R"("not an object")", 400,
         R"({"accepted":false,"url":"","error":"Not an absolute address."})"},
        {R"({"url":"https://store.test/buy?item=7"})", 0,
         R"({"accepted":true,"url":"https://store.test/buy?item=7"})"},
    };
    // The answers differ by how far a body gets: without a string "url" there is no payload, while
    // a refused address is repeated together with the reason. A body that is a bare string counts
    // as an empty address.
    for (const Case& c : cases) {
        const ApiRootHarness::PageMessage answer = page->post("openurl", c.body);
        EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << c.body;
        EXPECT_EQ(answer.payload, c.payload) << c.body;
    }
    // The accepted address was posted last, so a refused one that had been opened would stand
    // before it in the record and break the comparison.
    EXPECT_EQ(desktop.waitForOpened(1), std::vector<std::string>{"https://store.test/buy?item=7"});
    // Bodies without a string "url" stop before the event.
    const std::vector<std::string> events = page->waitForEvents(6);
    // Eight bodies less the two without a string "url" leave six events. The bare string is among
    // the six, since it is handled as an empty address.
    ASSERT_EQ(events.size(), 6u);
    // The event is sent for refused addresses as well, so its presence does not mean that
    // something was opened.
    EXPECT_EQ(events.front(), "openurl action=openurl url=file:///etc/passwd");
    EXPECT_EQ(events.back(), "openurl action=openurl url=https://store.test/buy?item=7");
}

// ---- "accountsettings" ----

TEST_F(PageActionsTest, AccountSettingsOpensTheProfileOrTheGivenDomain) {
    start();
    struct Case {
        const char* body;
        int errorCode;
        const char* payload;
        const char* opened;  // nullptr: nothing
    };
    // Kept in a variable of its own because a row below stores its c_str(), which must stay valid
    // until the loop is done.
    const std::string defaultAddress =
        std::string("https://") + ZT::ActionResource::kDefaultAccountAddress;
    const Case cases[] = {
        {"", 0, R"({"accepted":true})", "https://127.0.0.1:1/profile"},
        {R"({"webDomain":"account.example.test"})", 0, R"({"accepted":true})",
         "https://account.example.test"},
        {R"({"webDomain":"https://id.example.test/me"})", 0, R"({"accepted":true})",
         "https://id.example.test/me"},
        {R"({"webDomain":""})", 0, R"({"accepted":true})", defaultAddress.c_str()},
        {R"({"webDomain":5})", 0, R"({"accepted":true})", "https://127.0.0.1:1/profile"},
        {R"({"webDomain":"httpfoo.test"})", 400,
         R"({"accepted":false,"error":"Not an absolute address."})", nullptr},
        {R"({"webDomain":"file:///etc/passwd"})", 400,
         R"({"accepted":false,"error":"Only http and https addresses are opened."})", nullptr},
    };
    // Grows by one for each address that should open, and the whole record is compared each time,
    // so an extra or repeated opening shows at the row that caused it.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const ApiRootHarness::PageMessage answer = page->post("accountsettings", c.body);
        EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << c.body;
        EXPECT_EQ(answer.payload, c.payload) << c.body;
        if (c.opened != nullptr) {
            expected.push_back(c.opened);
            // One at a time, so that the order of the record is the order of the cases.
            EXPECT_EQ(desktop.waitForOpened(expected.size()), expected) << c.body;
        }
    }
    // The last two rows are refused, so the record is compared once more after them.
    EXPECT_EQ(desktop.opened(), expected);
    // All seven rows send an event, the refused ones included.
    const std::vector<std::string> events = page->waitForEvents(7);
    ASSERT_EQ(events.size(), 7u);
    // Indexes count from 0, so this is the second row, with the scheme already added. Index 5 is
    // the sixth row, whose address stays as the page gave it.
    EXPECT_EQ(events[1], "accountsettings action=accountsettings url=https://account.example.test");
    EXPECT_EQ(events[5], "accountsettings action=accountsettings url=httpfoo.test");
}

TEST_F(PageActionsTest, AccountSettingsWithoutConfigurationOpensTheDefault) {
    // The same empty body opened the profile page under "development"; with this variation it
    // opens the default address.
    start("");
    const ApiRootHarness::PageMessage answer = page->post("accountsettings", "");
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(answer.payload, R"({"accepted":true})");
    EXPECT_EQ(desktop.waitForOpened(1),
              std::vector<std::string>{std::string("https://") +
                                       ZT::ActionResource::kDefaultAccountAddress});
}

// ---- "openAcknowledgements" ----

class AcknowledgementsTest : public PageActionsTest {
  protected:
    // The file has to be in place before the application starts. copy_file throws when the target
    // exists, so each test needs a root where nothing is installed yet.
    void SetUp() override {
        ZT::ContentLocations::GetAcknowledgementsPath(installed);
        fs::create_directories(fs::path(installed).parent_path());
        fs::copy_file(TARNBY_ACKNOWLEDGEMENTS_FILE, installed);
        start();
    }
    std::string installed;
};

TEST_F(AcknowledgementsTest, TheInstalledFileOpensWhenThePathIsEmpty) {
    // Makes sure that the copied file really is the acknowledgements text. rfind with position 0
    // looks only at the start of the line, so it works as a test for a prefix.
    std::ifstream text(installed);
    std::string title;
    std::getline(text, title);
    EXPECT_EQ(title.rfind("Veltro App", 0), 0u) << title;

    // An empty path, a missing item and an item that is not an object all mean the installed file.
    for (const char* body : {R"({"item":{"path":""}})", "{}", R"({"item":"x"})"}) {
        const ApiRootHarness::PageMessage answer = page->post("openAcknowledgements", body);
        EXPECT_EQ(answer.message.getErrorCode(), 0) << body;
        EXPECT_EQ(answer.payload, R"({"status":"success"})") << body;
    }
    // One opening for each body; the count is checked before the lines are compared.
    const std::vector<std::string> opened = desktop.waitForOpened(3);
    ASSERT_EQ(opened.size(), 3u);
    for (const std::string& line : opened) {
        EXPECT_TRUE(namesFile(line, installed)) << line;
    }
    // The event names the path that was chosen, not the empty one that the page sent.
    EXPECT_EQ(page->waitForEvents(1).front(),
              "openacknowledgements action=openacknowledgements acknowledgementsPath=" + installed);
}

TEST_F(AcknowledgementsTest, OtherPathsAreRefusedAndNothingOpens) {
    const fs::path folder = fs::path(installed).parent_path();
    const fs::path outside = ZT::test::TestRoot::makeFolder("outside");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(outside / "secret.txt") << "secret\n";
    // The link lies inside the folder but leads out of it, so a check has to follow the link; its
    // own path would pass.
    fs::create_symlink(outside / "secret.txt", folder / "link.txt");
    fs::create_directories(folder / "inner");
    const std::string escaping = (folder / ".." / ".." / ".." / ".." / "etc" / "passwd").string();
    // Several of these would pass a simple comparison with the folder's path. The escaping one
    // begins with the folder and then climbs out through "..", and the "-other" one shares the
    // folder's text but is a sibling. "inner" and "missing.txt" do lie inside, but one is a folder
    // and the other does not exist.
    const std::vector<std::string> refused{
        "/etc/passwd",
        (outside / "secret.txt").string(),
        (folder / "link.txt").string(),
        (folder / "inner").string(),
        (folder / "missing.txt").string(),
        escaping,
        folder.string() + "-other/Acknowledgements.txt",
    };
    for (const std::string& path : refused) {
        // The path goes into the JSON text unescaped, which holds as long as it contains no quotes
        // or backslashes.
        const ApiRootHarness::PageMessage answer =
            page->post("openAcknowledgements", R"({"item":{"path":")" + path + R"("}})");
        EXPECT_EQ(answer.message.getErrorCode(), 400) << path;
        EXPECT_EQ(answer.payload,
                  R"({"message":"Only the application's acknowledgements are opened."})")
            << path;
    }
    // An array is refused with a message of its own, whereas the empty object in the test above
    // opens the installed file.
    const ApiRootHarness::PageMessage notJson = page->post("openAcknowledgements", "[]");
    EXPECT_EQ(notJson.message.getErrorCode(), 400);
    EXPECT_EQ(notJson.payload,
              R"({"message":"Invalid body. Must contain action and item details."})");
    // A file of the folder itself, named by the page, is one of the acknowledgements.
    page->post("openAcknowledgements", R"({"item":{"path":")" + installed + R"("}})");
    // The accepted file was posted after all the refusals, so a single entry shows that none of
    // them opened anything.
    const std::vector<std::string> opened = desktop.waitForOpened(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(namesFile(opened[0], installed)) << opened[0];
}

// ---- "reporterror" ----

TEST_F(PageActionsTest, ReportErrorBuildsThePackageWithTheUsersText) {
    start();
    // Created after start(), because starting registers the application's own builder, which would
    // otherwise take the place of the fake.
    FakeSupportPackageBuilder builder;
    // The two flags keep a text that was never given apart from one that was given empty; the text
    // alone is "" in both cases.
    struct Case {
        const char* body;
        bool messageSet;
        const char* message;
        bool emailSet;
        const char* email;
        const char* event;
    };
    const Case cases[] = {
        {R"({"message":"m","description":"what I did","email":""})", true, "what I did", false, "",
         "senderrorreport action=senderrorreport message=what I did"},
        {R"({"message":"m","description":"","email":"me@example.test"})", true, "m", true,
         "me@example.test", "senderrorreport action=senderrorreport message=m"},
        {"[]", false, "", false, "", "senderrorreport action=senderrorreport message="},
    };
    for (const Case& c : cases) {
        const ApiRootHarness::PageMessage answer = page->post("reporterror", c.body);
        EXPECT_EQ(answer.message.getErrorCode(), 0) << c.body;
        // The name comes from the fake, so it can be compared in full and is the same for each
        // case.
        EXPECT_EQ(
            answer.payload,
            R"({"handled":true,"status":200,"zipFile":"VeltroErrorReport_2026_12_14_23_05.zip"})")
            << c.body;
    }
    const std::vector<FakeSupportPackageBuilder::Build> builds = builder.builds();
    // Fatal, as are the events' count below, because the loop reads both lists by index. The posts
    // went out one after another, so entry n belongs to case n.
    ASSERT_EQ(builds.size(), 3u);
    const std::vector<std::string> events = page->waitForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    for (size_t index = 0; index < 3; ++index) {
        const Case& c = cases[index];
        EXPECT_EQ(builds[index].messageSet, c.messageSet) << c.body;
        EXPECT_EQ(builds[index].message, c.message) << c.body;
        EXPECT_EQ(builds[index].emailSet, c.emailSet) << c.body;
        EXPECT_EQ(builds[index].email, c.email) << c.body;
        // The event carries the chosen text but not the address: the second row has an email, and
        // its event ends with "message=m".
        EXPECT_EQ(events[index], c.event);
    }
}

TEST_F(PageActionsTest, AFailingBuildAnswersItsReason) {
    start();
    FakeSupportPackageBuilder builder;
    // The reason given here should reach both the page, as "reason" in a 400 answer, and the log.
    builder.setFailure("The desktop folder cannot be written.");
    const ApiRootHarness::PageMessage answer = page->post("reporterror", R"({"message":"m"})");
    EXPECT_EQ(answer.message.getErrorCode(), 400);
    EXPECT_EQ(answer.payload, R"({"reason":"The desktop folder cannot be written."})");
    EXPECT_TRUE(
        page->logged("The support package was not built: The desktop folder cannot be "
                     "written."));
}

TEST_F(PageActionsTest, TheApplicationsBuilderWritesTheZip) {
    start();  // the controller registers the application's builder
    const ApiRootHarness::PageMessage answer = page->post("reporterror", R"({"message":"m"})");
    // Fatal, since the steps below need the file name that only a successful answer carries.
    ASSERT_EQ(answer.message.getErrorCode(), 0) << answer.payload;
    const picojson::value reply = ActionPage::parse(answer.payload);
    const std::string zip = reply.get("zipFile").to_str();
    // The rest of the name is not fixed in advance here, so only its beginning and its extension
    // are compared.
    EXPECT_EQ(zip.rfind("VeltroErrorReport_", 0), 0u) << zip;
    EXPECT_EQ(fs::path(zip).extension(), ".zip");
    bool found = false;
    // The answer gives a file name without its folder, so the whole home folder of the test is
    // searched for it.
    for (const auto& entry : fs::recursive_directory_iterator(ZT::test::TestRoot::home())) {
        found = found || entry.path().filename() == zip;
    }
    EXPECT_TRUE(found) << zip;
}

}  // namespace
