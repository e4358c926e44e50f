/*
 * Checks the web helper resources by their status codes, JSON bodies, queued events and side
 * effects such as started programs. One group of tests sends requests through the service of the
 * ResourceServiceTest fixture and reads queued events back with events(). The other builds a
 * ServerRequest by hand, in post() or ask(), and passes it straight to a resource object, so that
 * recording helpers can take the place of real ones. JSON is mostly compared as compact() text,
 * which makes key order part of the expectation. Some cases depend on running as root, because the
 * service acts for the user who asked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "messaging/RPC_Client.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "service/desktop/Pasteboard.h"
#include "service/desktop/UndoManager.h"
#include "service/resources/LauncherResource.h"
#include "service/resources/PasteboardResource.h"
#include "service/resources/ResourceMapHandler.h"
#include "service/resources/SystemResourceHandler.h"
#include "service/resources/tests/ResourceServiceFixture.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/RecordingDispatcher.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using namespace ZT;
using ZT::test::PeerReply;
using ZT::test::ResourceServiceTest;
using ZT::test::TestRoot;

namespace {

// A parse failure is recorded with the offending text but does not stop the test; the caller goes
// on with whatever the object holds.
json::Object parse(const std::string& text) {
    json::Object object;
    EXPECT_TRUE(ParseJsonObject(text, object)) << text;
    return object;
}

std::string compact(const json::UnknownElement& element) {
    std::string text = json::Writer::ToString(element);
    std::string out;
    for (const char c : text) {
        if (c != '\n' && c != '\t' && c != ' ') {
            out += c;
        }
    }
    return out;
}

// The tests' own effective user, for whom the service may act without being root. The negative
// value makes post() leave out the peer headers.
const int64_t kSelf = static_cast<int64_t>(::geteuid());
const int64_t kUnknownPeer = -1;

class WebHelperResourcesTest : public ResourceServiceTest {
  protected:
    // The events the service queued for web clients (no web client connects in the service).
    std::vector<std::pair<std::string, json::Object>> events(size_t atLeast) {
        // Waits up to 2000 times 5 ms, about 10 seconds, because an event may be queued after its
        // request was answered. On timeout it returns what is there, so callers assert the size
        // before they index.
        for (int i = 0; i < 2000; ++i) {
            if (harness->server().getPendingEvents().size() >= atLeast) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<std::pair<std::string, json::Object>> out;
        // Reading does not remove events: they pile up over a test, and a later call returns the
        // earlier ones again. The result may also hold more than atLeast.
        for (const auto& event : harness->server().getPendingEvents()) {
            out.emplace_back(event.first, parse(event.second));
        }
        return out;
    }
};

// Looks at the members through iterators as well as by name, since the order, system first, is
// part of what is promised.
TEST_F(WebHelperResourcesTest, InfoListsTheSystemBeforeThePlatform) {
    const test::ServiceReply reply = send("/tessel/v1/system/info", eServerRequestGet);
    ASSERT_EQ(reply.status, 0);
    const json::Object info = parse(reply.body);
    ASSERT_EQ(info.Size(), 2u);
    EXPECT_EQ(info.Begin()->name, "system");
    EXPECT_EQ(std::next(info.Begin())->name, "platform");
    const json::Object& platform = info["platform"];
    // compact() also removes blanks inside the version string, so this expectation cannot tell
    // "2024.0.0 (build: 21)" from the same text without blanks.
    EXPECT_EQ(compact(platform),
              R"x({"version":"2024.0.0(build:21)","milestone":"ZRC","productName":"TarnbyService"})x");
    std::string name;
    const json::Object& system = info["system"];
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((GetJsonType<json::String, std::string>("platform", name, system)));
    EXPECT_EQ(name, "linux");

    // The HTML page is searched as raw text, so here the blanks in the version count, and the
    // platform is spelled "Linux" where the JSON has "linux".
    const test::ServiceReply page = send("/tessel/v1/system", eServerRequestGet);
    ASSERT_EQ(page.status, 0);
    EXPECT_NE(page.body.find("<title>System Info</title>"), std::string::npos);
    EXPECT_NE(page.body.find(">Platform</td><td>Linux</td>"), std::string::npos);
    EXPECT_NE(page.body.find(">Version</td><td>2024.0.0 (build: 21)</td>"), std::string::npos);
}

// A wrong version and an unreadable one both answer 400; the log line is what tells them apart.
TEST_F(WebHelperResourcesTest, HandshakeChecksTheClientsVersion) {
    test::LogCapture log("App");
    struct Case {
        const char* body;
        int status;
        bool mismatchLogged;
    };
    // The first body differs from the server's 2024.0.0 in "bug" alone. The next three cannot be
    // read as a version: a string for "minor", no "bug", and an array for a body. The last one
    // matches.
    const Case cases[] = {
        {R"({"clientName": "page", "clientVersion": "1.2", "clientDetails": {"major": 2024, "minor": 0, "bug": 1}})",
         400, true},
        {R"({"clientDetails": {"major": 2024, "minor": "0", "bug": 0}})", 400, false},
        {R"({"clientDetails": {"major": 2024, "minor": 0}})", 400, false},
        {R"([1, 2])", 400, false},
        {R"({"clientName": "page", "clientVersion": "1.2", "clientDetails": {"major": 2024, "minor": 0, "bug": 0}})",
         0, false},
    };
    for (const Case& each : cases) {
        // Without this, a line logged for an earlier body would satisfy or break the checks of the
        // next.
        log.clear();
        const test::ServiceReply reply = send("/tessel/v1/system/handshake", eServerRequestPost,
                                              each.body);
        ASSERT_TRUE(reply.received) << each.body;  // the service is still there
        EXPECT_EQ(reply.status, each.status) << each.body;
        EXPECT_EQ(log.contains("Client code has mismatched product version."), each.mismatchLogged)
            << each.body;
        EXPECT_EQ(log.contains("Client: 2024.0.1, Server: 2024.0.0"), each.mismatchLogged);
        // The success line has to appear exactly when the status is 0, so a refused client is
        // never logged as validated.
        EXPECT_EQ(log.contains("Client product version 2024.0.0 validated successfully."),
                  each.status == 0);
        if (each.status == 0) {
            EXPECT_EQ(compact(parse(reply.body)),
                      R"({"svrVersion":[2024,0,0],"svrMilestone":"ZRC","buildNumber":"21"})");
        }
    }
}

// The refused array is sent first on purpose: finding a single event afterwards shows that it
// queued nothing.
TEST_F(WebHelperResourcesTest, BezelRelaysAnObjectAndEventsWaitForTheFirstWebClient) {
    EXPECT_EQ(send("/tessel/v1/system/bezel", eServerRequestPost, "[1, 2]").status, 400);
    EXPECT_EQ(send("/tessel/v1/system/bezel", eServerRequestPost, R"({"text": "hi"})").status, 0);
    const auto queued = events(1);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, "zt.bezel");
    EXPECT_EQ(compact(queued[0].second), R"({"text":"hi"})");

    // Other actions of the children answer 501, which the wire carries as 404.
    EXPECT_EQ(send("/tessel/v1/system/handshake", eServerRequestGet).status, 404);
    EXPECT_EQ(send("/tessel/v1/system/info", eServerRequestPost).status, 404);
    // With nothing dragged, the answer is still an object with an empty list, not an error.
    EXPECT_EQ(compact(parse(send("/tessel/v1/system/dragdrop", eServerRequestGet).body)),
              R"({"filePaths":[]})");
}

// The HTTP reply carries just a status; the findings arrive as a queued event whose name is the
// RPC method.
TEST_F(WebHelperResourcesTest, ExistenceAnswersThroughTheRpcChannel) {
    const std::string folder = TestRoot::makeFolder("exists");
    const std::string missing = folder + "/missing.txt";
    const std::string paths = "[\"" + folder + "\", \"" + missing + "\"]";

    // "calls" is how many events the case adds to the queue, which the loop sums up in "seen".
    struct Case {
        std::string body;
        size_t calls;
        std::vector<std::string> answers;  // compact JSON of each call, in order when batched
    };
    // The expected "paths" are the input list parsed and written again, so they get the writer's
    // own escaping; the list is wrapped in an object because parse() takes nothing else. The
    // second case asks for write access and names its own method, and without a tag it gets "". An
    // empty list still yields one answer.
    const Case cases[] = {
        {R"({"paths": )" + paths + R"(, "tag": "t"})", 1,
         {R"({"paths":)" + compact(parse("{\"p\":" + paths + "}")["p"]) +
          R"(,"volumeInfo":[],"writeAccess":[],"exists":[true,false],"wasVolumeInfoEnabled":false,"tag":"t"})"}},
        {R"({"paths": )" + paths + R"(, "shouldCheckWriteAccess": true, "rpcMethod": "m"})", 1,
         {R"({"paths":)" + compact(parse("{\"p\":" + paths + "}")["p"]) +
          R"(,"volumeInfo":[],"writeAccess":[true,false],"exists":[true,false],"wasVolumeInfoEnabled":false,"tag":""})"}},
        {R"({"paths": []})", 1,
         {R"({"paths":[],"volumeInfo":[],"writeAccess":[],"exists":[],"wasVolumeInfoEnabled":false,"tag":""})"}},
    };
    size_t seen = 0;
    for (const Case& each : cases) {
        const PeerReply reply =
            requestAs(kSelf, "/tessel/v1/fileUtils/existence", eServerRequestPost, each.body);
        EXPECT_EQ(reply.status, 0) << each.body;
        // Runs 1, 2, 3 over the cases. As the queue keeps old events, the newest answer is the
        // last entry once the size equals this total.
        seen += each.calls;
        const auto queued = events(seen);
        ASSERT_EQ(queued.size(), seen);
        EXPECT_EQ(compact(queued.back().second), each.answers.back());
    }
    // Index 1 is the answer to the second case, the one that set "rpcMethod" to "m".
    EXPECT_EQ(events(seen)[1].first, "m");

    // One answer per path when not batched; they may come in any order.
    requestAs(kSelf, "/tessel/v1/fileUtils/existence", eServerRequestPost,
              R"({"paths": )" + paths + R"(, "shouldBatchQuery": false, "shouldIncludeVolumeInfo": true})");
    // Two paths give two answers, so with seen at 3 this waits for 5 events and the loop looks at
    // indexes 3 and 4.
    const auto queued = events(seen + 2);
    ASSERT_EQ(queued.size(), seen + 2);
    // The checks hold for either path, since the order is open: one path and one volume entry in
    // each answer, under the default method name because none was given.
    for (size_t i = seen; i < seen + 2; ++i) {
        const json::Object& answer = queued[i].second;
        EXPECT_EQ(queued[i].first, "bp.file.exists");
        EXPECT_EQ(static_cast<const json::Array&>(answer["paths"]).Size(), 1u);
        EXPECT_EQ(static_cast<const json::Array&>(answer["volumeInfo"]).Size(), 1u);
        EXPECT_EQ(compact(answer["wasVolumeInfoEnabled"]), "true");
    }
}

TEST_F(WebHelperResourcesTest, ExistenceRefusesWhatItCannotRead) {
    // The body is at fault in all of these, as the peer is a known one: no "paths", "paths" as a
    // string, a number among the paths, and text that is not JSON.
    const std::pair<int64_t, const char*> cases[] = {
        {kSelf, R"({"tag": "no paths"})"},
        {kSelf, R"({"paths": "not an array"})"},
        {kSelf, R"({"paths": ["/", 7]})"},
        {kSelf, "not json"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(requestAs(each.first, "/tessel/v1/fileUtils/existence", eServerRequestPost,
                            each.second)
                      .status,
                  400)
            << each.second;
    }
    // Nobody the service knows: it will not look for them.
    EXPECT_EQ(requestAs(kUnknownPeer, "/tessel/v1/fileUtils/existence", eServerRequestPost,
                        R"({"paths": ["/"]})")
                  .status,
              403);
    // None of the refused requests may leave an event behind. The queue is read directly, as there
    // is no event to wait for.
    EXPECT_TRUE(harness->server().getPendingEvents().empty());
}

// Root could see and write both paths, so an answer of true where the other user has no access
// would show that the check ran with the service's own rights.
TEST_F(WebHelperResourcesTest, ExistenceIsCheckedAsTheUserWhoAsked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: checks paths as another user";
    }
    const std::string hidden = TestRoot::makeFolder("hidden");
    // With mode 0700 another user cannot search the folder. The file in it does exist, yet for
    // that user it has to be reported as missing.
    ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
    std::ofstream(hidden + "/file") << "x";
    const std::string open = TestRoot::makeFolder("open");
    // Mode 0755 lets others enter and read but not write, so this path exists for the asking user
    // without write access.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // The root of the test tree must be searchable for the other user to reach "open".
    ASSERT_EQ(::chmod(TestRoot::path().c_str(), 0755), 0);
    // The hidden file comes first and the open folder second, which gives "exists" as [false,true]
    // and "writeAccess" as [false,false].
    const std::string body = R"({"paths": [")" + hidden + "/file\", \"" + open +
                             R"("], "shouldCheckWriteAccess": true})";
    ASSERT_EQ(requestAs(65534, "/tessel/v1/fileUtils/existence", eServerRequestPost, body).status, 0);
    const auto queued = events(1);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(compact(queued[0].second["exists"]), "[false,true]");
    EXPECT_EQ(compact(queued[0].second["writeAccess"]), "[false,false]");
}

// Also shows that naming needs no known user: the first request comes from the unknown peer and
// succeeds.
TEST_F(WebHelperResourcesTest, ResolveNamingKeepsTokens) {
    // The component type is matched without regard to case, "path" adds a slash and an unknown
    // type adds nothing. So "X${name}", "/", nothing and "Y" join to "X${name}/Y", with the token
    // left unresolved.
    const PeerReply reply = requestAs(
        kUnknownPeer, "/tessel/v1/fileUtils/resolveNaming", eServerRequestPost,
        R"({"namingTemplate": {"components": [{"type": "TEXT", "value": "X${name}"},
            {"type": "path"}, {"type": "nonsense"}, {"type": "text", "value": "Y"}]}})");
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(compact(parse(reply.body)), R"({"resolvedValue":"X${name}/Y"})");
    EXPECT_EQ(reply.mimeType, "application/json");
    // An empty body, text that is not JSON, a template without components and a missing template
    // are all refused.
    for (const char* bad : {"", "not json", R"({"namingTemplate": {}})", R"({})"}) {
        EXPECT_EQ(requestAs(kSelf, "/tessel/v1/fileUtils/resolveNaming", eServerRequestPost, bad)
                      .status,
                  400)
            << bad;
    }
}

// The port is read from the running server, since the expected HTTP URL contains it.
TEST_F(WebHelperResourcesTest, ResourceMapAnswersBothPlaces) {
    const std::string port = std::to_string(harness->server().getHttpPort());
    const std::string content = harness->server().getHtmlContentPath();
    // The link has text before it, an upper-case scheme, mixed-case folders and a query, so one
    // request covers how each of them is treated.
    const PeerReply reply = requestAs(kUnknownPeer, "/tessel/v1/resourcemap", eServerRequestPost,
                                      R"({"kxUrl": "start KX://Pages/Home?Tab=One"})");
    ASSERT_EQ(reply.status, 0);
    const json::Object map = parse(reply.body);
    // The input comes back with its case kept; the blank after "start" is missing here because
    // compact() removed it.
    EXPECT_EQ(compact(map["input"]), R"("startKX://Pages/Home?Tab=One")");
    std::string http;
    std::string file;
    GetJsonType<json::String, std::string>("httpUrl", http, map);
    GetJsonType<json::String, std::string>("fileUrl", file, map);
    // "Pages/Home" becomes "pages/home" with "index.html" added, while the query "?Tab=One" keeps
    // its capitals.
    EXPECT_EQ(http, "http://localhost:" + port + "/content/pages/home/index.html?Tab=One");
    // Just the end and the scheme of the file URL are compared, because the folder between them
    // varies with the installation.
    EXPECT_EQ(file.substr(file.size() - std::string("/pages/home/index.html?Tab=One").size()),
              "/pages/home/index.html?Tab=One");
    EXPECT_EQ(file.substr(0, 7), "file://");

    // An object without a usable link answers 400, while a body that is an array answers 404.
    const std::pair<const char*, int> errors[] = {
        {R"({"kxUrl": "?kx://a"})", 400},      {R"({"kxUrl": ""})", 400},
        {R"({"kxUrl": "http://a"})", 400},     {R"({"other": "kx://a"})", 400},
        {R"({"kxUrl": 5})", 400},              {"[1]", 404},
    };
    for (const auto& each : errors) {
        EXPECT_EQ(requestAs(kSelf, "/tessel/v1/resourcemap", eServerRequestPost, each.first).status,
                  each.second)
            << each.first;
    }
}

// Records what it was asked to open and show.
class RecordingWorkspace : public LaunchWorkspace {
  public:
    bool openUrl(const std::string& url, uid_t user) override {
        calls.push_back("open " + url + " as " + std::to_string(user));
        return true;
    }
    bool showPath(const std::string& path, uid_t user) override {
        calls.push_back("show " + path + " as " + std::to_string(user));
        return true;
    }
    // Kept in call order. The test shares the workspace with the launcher, so it can read the list
    // after the request.
    std::vector<std::string> calls;
};

// Calls a resource directly, with no service between, and returns the handler's own result.
int16_t post(ServerResourceHandlerBase& resource, int64_t uid, const std::string& body,
             _zt_server_request_methods action = eServerRequestPost,
             const std::string& path = "/launch") {
    RefPtr<ServerRequest> request(new ServerRequest(
        Url::CreateFromAbsoluteURL("ds://localhost" + path), action, body));
    // A negative uid sets neither header, so the resource sees a request without a peer. Otherwise
    // the pid is that of the test process, which is sure to be running.
    if (uid >= 0) {
        request->setHeader("zt.peer.uid", std::to_string(uid));
        request->setHeader("zt.peer.pid", std::to_string(::getpid()));
    }
    request->setMessageWriter(RefPtr<MessageWriter>(new test::RecordingWriter()));
    std::string component;
    request->atPathComponent(component);  // the tree has walked to the resource
    return resource.handleRequest(request);
}

TEST(LauncherResourceTest, OpensAndShowsForTheUserWhoAsked) {
    const std::string folder = TestRoot::makeFolder("launch");
    const std::string self = std::to_string(::geteuid());
    struct Case {
        std::string body;
        int64_t uid;
        int status;
        std::string call;  // empty: nothing
    };
    // For "/missing/deeper.txt" with fallbackToParent neither of the last two parts exists, so the
    // launcher climbs two levels and shows the folder itself. Without that flag a missing path is
    // passed on unchanged. With viewInFinder set to false the path is opened as a file URL instead
    // of shown.
    const Case cases[] = {
        {"{}", kSelf, 400, ""},
        {"not json", kSelf, 400, ""},
        {R"({"url": "no scheme"})", kSelf, 400, ""},
        {R"({"url": "https://example.test/a"})", kUnknownPeer, 403, ""},
        {R"({"url": "https://example.test/a"})", kSelf, 0, "open https://example.test/a as " + self},
        {R"({"path": ")" + folder + R"(/missing/deeper.txt", "fallbackToParent": true})", kSelf, 0,
         "show " + folder + " as " + self},
        {R"({"path": ")" + folder + R"(/missing.txt"})", kSelf, 0,
         "show " + folder + "/missing.txt as " + self},
        {R"({"path": ")" + folder + R"(", "viewInFinder": false})", kSelf, 0,
         "open file://localhost" + folder + " as " + self},
    };
    for (const Case& each : cases) {
        // A new workspace for each case, so that its list holds the calls of this case alone.
        auto workspace = std::make_shared<RecordingWorkspace>();
        LauncherResource launcher(workspace);
        EXPECT_EQ(post(launcher, each.uid, each.body), each.status) << each.body;
        if (each.call.empty()) {
            EXPECT_TRUE(workspace->calls.empty()) << each.body;
        } else {
            // Stops the test if there is no call, because the next line reads the first entry.
            ASSERT_EQ(workspace->calls.size(), 1u) << each.body;
            EXPECT_EQ(workspace->calls[0], each.call);
        }
    }
    auto workspace = std::make_shared<RecordingWorkspace>();
    LauncherResource launcher(workspace);
    EXPECT_EQ(post(launcher, kSelf, "", eServerRequestGet, "/launch/5"), 404);
    EXPECT_EQ(post(launcher, kSelf, "", eServerRequestGet, "/launch"), 404);
    // The handler is called directly, so its 501 is seen as such; through the service it would
    // arrive as 404.
    EXPECT_EQ(post(launcher, kSelf, "", eServerRequestDelete, "/launch"), 501);
    EXPECT_TRUE(workspace->calls.empty());
}

// Uses a real workspace with a script as the opener; the script writes down the user it runs as
// and the arguments it got.
TEST(LauncherResourceTest, TheOpenerRunsAsThePeer) {
    // As root, the opener runs as "nobody"; otherwise as this user, the only one it may be.
    const uid_t peer = ::geteuid() == 0 ? 65534 : ::geteuid();
    const std::string folder = TestRoot::makeFolder("opener");
    // The peer may be a different user, who needs search permission on the test root and the
    // folder to reach the script.
    ASSERT_EQ(::chmod(TestRoot::path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string out = folder + "/out";
    ::mkdir(out.c_str(), 0755);
    if (::geteuid() == 0) {
        // The script has to create files here as the peer. A group of -1 leaves the group as it
        // is.
        ASSERT_EQ(::chown(out.c_str(), peer, static_cast<gid_t>(-1)), 0);
    }
    const std::string script = folder + "/opener.sh";
    // The script writes to a temporary name and renames it at the end, so the test never reads a
    // half-written file: line one is the user id, line two the arguments. The stream is a
    // temporary, so the script is complete and closed before it is run.
    std::ofstream(script) << "#!/bin/sh\nid -u > " << out << "/uid.tmp\necho \"$@\" >> " << out
                          << "/uid.tmp\nmv " << out << "/uid.tmp " << out << "/uid\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    LauncherResource launcher(std::make_shared<PeerLaunchWorkspace>(script));
    ASSERT_EQ(post(launcher, peer, R"({"url": "https://example.test/x?y=1"})"), 0);
    std::string uid;
    std::string arguments;
    // The opener runs as a process of its own and may finish after post() has returned. A file
    // that is not there yet leaves uid empty, and the loop tries again for about 10 seconds.
    for (int i = 0; i < 1000 && uid.empty(); ++i) {
        std::ifstream in(out + "/uid");
        std::getline(in, uid);
        std::getline(in, arguments);
        if (uid.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(uid, std::to_string(peer));
    // The script gets the word "open" and then the URL, with its query intact.
    EXPECT_EQ(arguments, "open https://example.test/x?y=1");

    // A peer the service may not act for gets nothing started.
    if (::geteuid() != 0) {
        // Without root the service cannot become another user, so the next uid up is refused.
        EXPECT_EQ(post(launcher, ::geteuid() + 1, R"({"url": "https://example.test/"})"), 403);
    }
}

// The program started for a user holds standard streams of its own and nothing of the service:
// it lists its descriptors from /proc.
TEST(LauncherResourceTest, TheOpenerHoldsOnlyStandardStreamsOfItsOwn) {
    const uid_t peer = ::geteuid() == 0 ? 65534 : ::geteuid();
    const std::string folder = TestRoot::makeFolder("opener-fds");
    ASSERT_EQ(::chmod(TestRoot::path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string out = folder + "/out";
    ::mkdir(out.c_str(), 0755);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(out.c_str(), peer, static_cast<gid_t>(-1)), 0);
    }
    // The exec keeps the process id, so the pid the shell wrote is also that of the sleep. The 30
    // seconds limit how long it stays if the test ends before it is killed.
    const std::string script = folder + "/opener.sh";
    // The program leaves its pid and waits; the test lists its descriptors from /proc.
    std::ofstream(script) << "#!/bin/sh\necho $$ > " << out << "/pid.tmp\nmv " << out
                          << "/pid.tmp " << out << "/pid\nexec sleep 30\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // A descriptor of the service's own that is not closed on exec.
    const int held = ::open(script.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    LauncherResource launcher(std::make_shared<PeerLaunchWorkspace>(script));
    // The extra descriptor has to stay open until the program has been started, or the check would
    // prove nothing.
    ASSERT_EQ(post(launcher, peer, R"({"url": "https://example.test/"})"), 0);
    ::close(held);
    std::string pid;
    // Runs at once: it waits for the program to settle, fills pid on the way and returns the path
    // of its descriptor folder.
    const std::string fds = [&] {
        std::string listed;
        test::Eventually([&] {
            std::ifstream(out + "/pid") >> pid;
            char name[64] = {};
            // Listed once the shell has become the sleep and the sleep sleeps: it then holds what
            // the shell was given, and no longer the files its start-up opens for a moment.
            const std::string comm = "/proc/" + pid + "/comm";
            std::ifstream(comm).getline(name, sizeof(name));
            long call = -1;
            // The file begins with the number of the system call the process is blocked in, or
            // with the word "running", which matches neither number. Two calls are accepted
            // because sleep may use either one.
            std::ifstream("/proc/" + pid + "/syscall") >> call;
            return !pid.empty() && std::string(name) == "sleep" &&
                   (call == SYS_clock_nanosleep || call == SYS_nanosleep);
        });
        return "/proc/" + pid + "/fd";
    }();
    // std::stoi throws on an empty string, so the test has to stop here if no pid arrived.
    ASSERT_FALSE(pid.empty());
    std::map<int, std::string> descriptors;
    std::error_code error;
    // Maps each descriptor number to the target of its link. This has to happen before the kill,
    // as a dead process has no descriptors to list. A folder that cannot be opened gives an empty
    // map, which then fails the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        descriptors[std::stoi(entry.path().filename().string())] =
            std::filesystem::read_symlink(entry.path(), error).string();
    }
    ::kill(std::stoi(pid), SIGKILL);
    // The whole map is compared, so an additional descriptor fails the test just as a missing one
    // does.
    const std::map<int, std::string> expected = {
        {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(descriptors, expected);
}

}  // namespace

namespace {

// What a resource returned together with what it wrote, for tests that need the body as well as
// the status.
struct Answer {
    int16_t result;
    std::string body;
    std::string mimeType;
};

// Works like post() but sets no peer headers, so it suits resources that do not ask who is
// calling.
Answer ask(ServerResourceHandlerBase& resource, _zt_server_request_methods action,
           const std::string& path, const std::string& body = "") {
    RefPtr<ServerRequest> request(
        new ServerRequest(Url::CreateFromAbsoluteURL("ds://localhost" + path), action, body));
    // The RefPtr given to the request owns the writer. The plain pointer is good while the request
    // lives, so body and type are copied into the answer before this function returns.
    auto* writer = new test::RecordingWriter();
    request->setMessageWriter(RefPtr<MessageWriter>(writer));
    std::string component;
    request->atPathComponent(component);  // the tree has walked to the resource
    Answer answer;
    answer.result = resource.handleRequest(request);
    answer.body = writer->body();
    answer.mimeType = writer->record()->mimeType;
    return answer;
}

// Goes past the resource to the general pasteboard, so a test sees what was really stored. Empty
// when there is no plain text.
std::string generalText() {
    std::string text;
    GeneralPasteboard::general().getString(GeneralPasteboard::kPlainTextType, text);
    return text;
}

TEST(PasteboardResourceTest, ReadsAndWritesThePasteboardAndTheTextFieldState) {
    auto pasteboard = std::make_shared<Pasteboard>(nullptr, nullptr);
    PasteboardResource resource(pasteboard);
    // A write takes the raw body as the text, while a read wraps it in a JSON object.
    EXPECT_EQ(ask(resource, eServerRequestPost, "/pasteboard/text", "copied").result, 0);
    EXPECT_EQ(generalText(), "copied");
    const Answer read = ask(resource, eServerRequestGet, "/pasteboard/text");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(compact(parse(read.body)), R"({"text":"copied"})");
    EXPECT_EQ(read.mimeType, "application/json");

    // Posting an image answers 0 although no image is kept, and the text "copied" from before is
    // gone.
    EXPECT_EQ(ask(resource, eServerRequestPost, "/pasteboard/image", "x").result, 0);
    EXPECT_EQ(generalText(), "");  // cleared, nothing stored
    EXPECT_EQ(ask(resource, eServerRequestGet, "/pasteboard/image").result, 404);
    pasteboard->setContents(Pasteboard::kTextType, "kept");
    // The delete answers 404, yet the text put in just before is gone afterwards.
    EXPECT_EQ(ask(resource, eServerRequestDelete, "/pasteboard").result, 404);
    EXPECT_EQ(generalText(), "");
    EXPECT_EQ(ask(resource, eServerRequestGet, "/pasteboard/text").result, 404);

    // Each flag given is stored; one missing or not a boolean keeps its state.
    pasteboard->setHasTextfieldSelection(true);
    // Focus is given as true and stored. The selection is not mentioned and stays true as set
    // above. "yes" is a string, so pasting stays false.
    EXPECT_EQ(ask(resource, eServerRequestUpdate, "/pasteboard", R"({"hasTextfieldFocus": true,
        "canPasteToTextField": "yes"})").result, 0);
    EXPECT_TRUE(pasteboard->hasTextfieldSelection());
    EXPECT_TRUE(pasteboard->hasTextFocus());
    EXPECT_FALSE(pasteboard->canPasteToTextField());
    EXPECT_EQ(ask(resource, eServerRequestUpdate, "/pasteboard", "[true]").result, 404);
    EXPECT_EQ(ask(resource, eServerRequestGet, "/pasteboard").result, 404);

    // Having no pasteboard at all answers 500, which sets it apart from the 404 of an empty one.
    PasteboardResource without(nullptr);
    EXPECT_EQ(ask(without, eServerRequestGet, "/pasteboard/text").result, 500);
}

// The children a host's handles and hooks give "system"; the service gives none of them.
TEST(SystemResourceChildrenTest, HandlesAndHooksAddTheirChildren) {
    const auto paths = [](ServerResourceHandlerBase& system) {
        std::vector<std::string> found;
        system.getHandlerPaths(found);
        std::string joined;
        for (const std::string& path : found) {
            // The blank after each path lets a search for "system/cursor " find that exact path
            // and not the start of "system/cursor/sampler".
            joined += path + " ";
        }
        return joined;
    };
    // Declared before the handlers that hold its address, so it is destroyed after them.
    test::RecordingDispatcher dispatcher;
    SystemResourceHandler plain(nullptr, &dispatcher, AppInfoBlock());
    // Searches for the bare words, so a path that contains one of them anywhere fails the check.
    for (const char* absent : {"pasteboard", "undo", "redo", "cursor"}) {
        EXPECT_EQ(paths(plain).find(absent), std::string::npos) << absent;
    }
    EXPECT_EQ(plain.getCursorAction(), nullptr);

    auto pasteboard = std::make_shared<Pasteboard>(nullptr, nullptr);
    RefPtr<UndoManager> undo(new UndoManager(RefPtr<UndoTextBridge>(), &dispatcher));
    SystemResourceHandler host(nullptr, &dispatcher, AppInfoBlock(), pasteboard, undo);
    // The cursor children come from this call and not from the constructor, so the paths must be
    // collected after it.
    host.addCursorResource(nullptr);
    const std::string all = paths(host);
    for (const char* present : {"system/pasteboard", "system/undo", "system/redo",
                                "system/cursor", "system/cursor/sampler", "system/cursor/tracker"}) {
        EXPECT_NE(all.find(std::string(present) + " "), std::string::npos) << present << " in " << all;
    }
    EXPECT_EQ(all.find("custom"), std::string::npos);  // no provider, no custom cursors
    EXPECT_NE(host.getCursorAction(), nullptr);

    // The mounted children are the manager's: clearing its history answers 0 (404 without them).
    EXPECT_EQ(ask(host, eServerRequestDelete, "/system/undo").result, 0);
    EXPECT_NE(ask(plain, eServerRequestDelete, "/system/undo").result, 0);

    // A client that cannot dispatch events gets no cursor.
    struct CallsOnly : RPC_Client {
        void performClientRPC(const std::string&, const Serializable*) override {}
        void performClientRPC_s(const std::string&, const std::string&) override {}
    } callsOnly;
    SystemResourceHandler bare(nullptr, &callsOnly, AppInfoBlock());
    // The same call that gave the host its cursor children adds none here and leaves the cursor
    // action null.
    bare.addCursorResource(nullptr);
    EXPECT_EQ(paths(bare).find("cursor"), std::string::npos);
    EXPECT_EQ(bare.getCursorAction(), nullptr);
}

}  // namespace
