/*
 * Checks modal prompts and the browse_dir and browse_file endpoints against a fake dialog backend,
 * with the test thread acting as the program's main thread. A prompt called on a worker blocks
 * until the test thread pumps the UI job queue, while one called on the test thread runs in place.
 * A request returns its status at once, and the user's choice follows as a notification to the
 * recording client. An answer given to the fake serves one dialog, and a dialog that finds none
 * counts as cancelled, so answers must be set before the queue is served.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/UIJobHelper.h"
#include "foundation/json/picojson.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/LocalDialogs.h"
#include "service/desktop/SelectionResources.h"
#include "testing/FakeNativeDialog.h"
#include "testing/RecordingDispatcher.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using ZT::FileSelectionResource;
using ZT::FolderSelectionResource;
using ZT::LocalDialogs;
using ZT::LocPair;
using ZT::test::FakeNativeDialog;

namespace {
namespace dialogs {

// Upper limit for the polling waits. They end as soon as their condition holds, so its length
// costs time only when something is stuck.
constexpr auto kWait = std::chrono::seconds(10);

// The dialog backend and the job manager are process-wide, unlike the members below, so TearDown
// has to reset both or the next test would start with this one's state.
class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture keeps its own pointer, so tests can set answers and read the record of shown
        // dialogs on the same object that the code under test calls.
        dialogs = std::make_shared<FakeNativeDialog>();
        ZT::NativeDialog::setBackend(dialogs);
        folder = ZT::test::TestRoot::makeFolder("pick");
        prefs = RefPtr<ZT::Preferences>(new ZT::Preferences(folder + "/last_paths.prefs", "dir_paths", 1));
        root = RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PassThroughResourceHandler("v1"));
        // Both handlers hang below one root and share the client and the preferences. Tests
        // therefore reach them by path, and their notifications land in one list.
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new FolderSelectionResource(&client, prefs)));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new FileSelectionResource(&client, prefs)));
    }
    // Runs before the fixture's members are destroyed, so the job manager is shut down while
    // client, prefs and root, which its jobs may use, still exist.
    void TearDown() override {
        ZT::NativeDialog::setBackend(nullptr);
        ZT::JobManager::destroyInstance();
    }

    // Runs the jobs queued for the UI thread on the calling thread and returns how many there
    // were, so 0 means that the queue was empty. The static_cast is unchecked: it holds only while
    // the job manager's UI helper is an EventQueueUIJobHelper.
    static size_t pumpMainThread() {
        auto* helper =
            static_cast<ZT::EventQueueUIJobHelper*>(ZT::JobManager::getInstance().getUIJobHelper());
        return helper->pump();
    }
    // Serves the main thread, as a program's loop would, until the condition holds.
    template <typename Condition>
    static bool serveUntil(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // The condition is tested before the deadline and before any pumping, so one that already
        // holds returns true without running a job.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Sleeps only after an empty pump. While jobs keep arriving they are run back to back,
            // with the condition tested again between pumps.
            if (pumpMainThread() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }
    // The immediate half of an answer. Status 0 with an empty body means that the request was
    // taken on and a notification will follow; a failure carries a code such as 400 or 500.
    struct Reply {
        int16_t status;
        std::string body;
    };
    // Sends the request through the root on the calling thread. It returns before any panel opens,
    // so a caller that expects a choice must serve the queue afterwards, for instance through
    // notification().
    Reply update(const std::string& path, const std::string& content) {
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
            ZT::Url("ds://localhost/" + path), ZT::eServerRequestUpdate, content));
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        // The writer must be attached before the request is handled, because an error body is
        // written during handleRequest.
        request->setMessageWriter(writer);
        const int16_t status = root->handleRequest(request);
        return Reply{status, writer->body()};
    }
    // The one notification the request gives, as (name, payload).
    std::pair<std::string, picojson::object> notification() {
        // Any notification already recorded satisfies this wait, and the newest one is returned. A
        // test that asks twice must therefore clear the client before its second request, or it
        // could read the first answer again.
        EXPECT_TRUE(serveUntil([&] { return !client.sent().empty(); }));
        // EXPECT_TRUE does not stop the function after a timeout, and back() on an empty list
        // would be undefined, so the empty pair is returned instead.
        if (client.sent().empty()) {
            return {};
        }
        picojson::value payload;
        picojson::parse(payload, client.sent().back().second);
        return {client.sent().back().first, payload.get<picojson::object>()};
    }

    std::shared_ptr<FakeNativeDialog> dialogs;
    // Declared before root, so it is destroyed after the handlers that were given its address.
    ZT::test::RecordingDispatcher client;
    std::string folder;
    RefPtr<ZT::Preferences> prefs;
    RefPtr<ZT::ServerResourceHandlerBase> root;
};

TEST_F(DialogsTest, AWorkerWaitsForTheDialogThatTheMainThreadShows) {
    dialogs->answer({"/home/ada/Projects"});
    // The old entry shows that a choice replaces the list: had it been appended to, "stale" would
    // still be in front.
    std::vector<std::string> paths = {"stale"};
    auto chosen = std::async(std::launch::async, [&] {
        return LocalDialogs::getInstance().promptForDirectory("Select a directory", paths, false,
                                                              "/home/ada");
    });
    // A zero wait only polls the future. Blocking on it here would stop the very thread that the
    // worker needs to show its dialog. The worker writes paths by reference, so the list is not
    // read until the future is ready.
    ASSERT_TRUE(serveUntil([&] {
        return chosen.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(chosen.get());
    // The dialog answered "/home/ada/Projects"; the prompt adds the trailing slash to a folder.
    EXPECT_EQ(paths, std::vector<std::string>{"/home/ada/Projects/"});
    ASSERT_EQ(dialogs->shown().size(), 1u);
    const FakeNativeDialog::Shown shown = dialogs->shown()[0];
    EXPECT_TRUE(shown.onMainThread);
    EXPECT_EQ(shown.kind, "folder");
    EXPECT_EQ(shown.startFolder, "/home/ada");
    EXPECT_TRUE(shown.folders);  // new folders may be made

    // A cancelled panel leaves the list alone.
    paths = {"kept"};
    // The first dialog used up the only answer, so this one is cancelled.
    auto cancelled = std::async(std::launch::async, [&] {
        return LocalDialogs::getInstance().promptForDirectory("p", paths, false, "");
    });
    ASSERT_TRUE(serveUntil([&] {
        return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_FALSE(cancelled.get());
    EXPECT_EQ(paths, std::vector<std::string>{"kept"});
}

// The test thread counts as the main thread, so each call shows its dialog and returns without
// going through the queue. Were the dialogs queued instead, the calls would wait for a pump that
// this same thread could not perform.
TEST_F(DialogsTest, OnTheMainThreadDialogsRunInPlace) {
    LocalDialogs& local = LocalDialogs::getInstance();
    const LocPair texts("k", "Title", "Body");
    dialogs->answer({"ok"});
    EXPECT_TRUE(local.runSimplePrompt(texts, LocalDialogs::kOkayCancel));
    EXPECT_FALSE(local.runSimplePrompt(texts, LocalDialogs::kYesNo));  // cancelled
    dialogs->answer({"ok"});
    EXPECT_FALSE(local.showWarning(texts));  // a warning never answers true

    dialogs->answer({"/tmp/a.png", "/tmp/b.tif"});
    std::vector<std::string> paths;
    const ZT::FileTypeFilter filter = {{"Images", {"png", "jpg"}}, {"TIFF", {"tif"}}};
    EXPECT_TRUE(local.promptForOpenFile("Open", paths, filter, true, "/tmp", false));
    EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a.png", "/tmp/b.tif"}));

    dialogs->answer({"/tmp/out.png"});
    std::string saved = "unchanged";
    EXPECT_TRUE(local.promptForSaveFile("Save", "clip.png", saved, {}, ""));
    EXPECT_EQ(saved, "/tmp/out.png");
    // No answer is left, so this save is cancelled and saved keeps the earlier path. The dialog is
    // still recorded, as the sixth.
    EXPECT_FALSE(local.promptForSaveFile("Save", "clip.png", saved, filter, ""));
    EXPECT_EQ(saved, "/tmp/out.png");

    EXPECT_EQ(pumpMainThread(), 0u);  // nothing was queued
    const auto shown = dialogs->shown();
    // Two prompts, one warning, one open panel and two save panels, in call order; cancelled
    // dialogs count too.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].kind, "question");
    EXPECT_EQ(shown[2].kind, "warning");
    // The filter's groups are flattened in order and lose their descriptions: {png, jpg} and {tif}
    // become png, jpg, tif.
    EXPECT_EQ(shown[3].extensions, (std::vector<std::string>{"png", "jpg", "tif"}));
    EXPECT_TRUE(shown[3].multiple);
    EXPECT_EQ(shown[4].suggestedName, "clip.png");
    EXPECT_TRUE(shown[4].extensions.empty());  // no filter: every type
    EXPECT_EQ(shown[5].extensions, (std::vector<std::string>{"png", "jpg", "tif"}));
}

TEST_F(DialogsTest, WithoutADisplayNothingWaitsAndSelectionAnswers500) {
    ZT::NativeDialog::setBackend(nullptr);
    std::vector<std::string> paths;
    EXPECT_FALSE(LocalDialogs::getInstance().promptForDirectory("p", paths, false, ""));
    // No one pumps while this worker runs, so the call can finish only if it notices the absent
    // backend before it waits for the main thread.
    auto fromWorker = std::async(std::launch::async, [] {
        return LocalDialogs::getInstance().runSimplePrompt(LocPair("k", "t", "b"),
                                                           LocalDialogs::kOkayCancel);
    });
    ASSERT_EQ(fromWorker.wait_for(kWait), std::future_status::ready);  // nobody serves it
    EXPECT_FALSE(fromWorker.get());
    EXPECT_EQ(pumpMainThread(), 0u);

    for (const char* path : {"browse_dir", "browse_file"}) {
        const Reply reply = update(path, R"({"path":"/tmp"})");
        EXPECT_EQ(reply.status, 500);
        // The body is parsed and serialized again before the comparison. picojson keeps object
        // keys sorted, so the order and spacing used by the writer do not matter.
        picojson::value body;
        picojson::parse(body, reply.body);
        EXPECT_EQ(body.serialize(), R"({"message":"No display is available for dialogs","status":500})");
        // An empty body gives 400 even without a display, so the content is checked before the
        // display is.
        EXPECT_EQ(update(path, "").status, 400);
    }
    // A request refused with an error status gets no notification as well, not even a cancelled
    // one.
    EXPECT_TRUE(client.sent().empty());
}

TEST_F(DialogsTest, FolderChoiceStartsAtTheNearestExistingFolderAndRemembersTheChoice) {
    // Only the fixture's folder exists; neither "gone" nor "deeper" is created.
    const std::string missing = folder + "/gone/deeper";
    dialogs->answer({folder + "/chosen"});
    const Reply reply = update("browse_dir", R"({"path":")" + missing +
                                                 R"(","requestTag":"t1","lastSeenFolderKey":"proj",)"
                                                 R"("fallbackToParent":true})");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.body, "");
    const auto sent = notification();
    EXPECT_EQ(sent.first, "bp.folder.choice");
    // The payload is the request's own choice with path replaced by the chosen folder, here with
    // its trailing slash, and with the default handler names filled in where the request gave
    // none.
    EXPECT_EQ(picojson::value(sent.second).serialize(),
              picojson::value(picojson::object{
                                  {"path", picojson::value(folder + "/chosen/")},
                                  {"requestTag", picojson::value("t1")},
                                  {"responseHandler", picojson::value("bp.folder.choice")},
                                  {"cancelHandler", picojson::value("bp.folder.choice.cancel")},
                                  {"lastSeenFolderKey", picojson::value("proj")},
                                  {"fallbackToParent", picojson::value(true)}})
                  .serialize());
    // The start is found by walking up from folder/gone/deeper over folder/gone to folder, the
    // first that exists.
    EXPECT_EQ(dialogs->shown()[0].startFolder, folder);
    EXPECT_EQ(dialogs->shown()[0].title, "Select a directory");
    EXPECT_TRUE(dialogs->shown()[0].onMainThread);
    // The choice is stored under the key that the request named, in the same form as it was sent.
    EXPECT_EQ(prefs->getTextForKey("proj", false, ""), folder + "/chosen/");

    // Cancelled: the cancel handler, with the choice as it came.
    client.clear();
    // No answer is set, so the panel is cancelled. The request's own cancelHandler becomes the
    // notification's name in place of the default.
    update("browse_dir", R"({"path":"/nowhere","cancelHandler":"my.cancel"})");
    const auto cancelled = notification();
    EXPECT_EQ(cancelled.first, "my.cancel");
    EXPECT_EQ(cancelled.second.at("path").to_str(), "/nowhere");
}

TEST_F(DialogsTest, OpenPanelsLeaveTheDefaultPoolFree) {
    // Five panels asked for while the main thread serves nothing: they all wait for it.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(update("browse_dir", "{}").status, 0);
    }
    // Atomic because a pool thread sets it while the test thread reads it.
    std::atomic<bool> ran{false};
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([&ran] {
                                                ran = true;
                                                return ZT::eJobSuccess;
                                            }),
                                            ZT::JobManager::kDefaultPool, 0);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Sleeps without pumping. Serving the queue here would release the five panels, and the job
    // could then run even if they had been holding the pool's threads.
    while (!ran && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ran);
    // Served, they open one after the other; none was answered, so each is cancelled.
    EXPECT_TRUE(serveUntil([&] { return client.sent().size() == 5; }));
    EXPECT_EQ(client.names(), std::vector<std::string>(5, "bp.folder.choice.cancel"));
}

// startFolder takes the first that applies: the path if it exists, its nearest existing ancestor
// if fallback is on, the folder remembered under the key, and otherwise an empty string. It is
// called directly, so no dialog, job or fixture is needed.
TEST(FolderStartTest, FollowsTheRememberedFolderThePathAndItsAncestors) {
    const std::string folder = ZT::test::TestRoot::makeFolder("start");
    RefPtr<ZT::Preferences> prefs(new ZT::Preferences(folder + "/p.prefs", "dir_paths", 1));
    // The test does not create this folder; the stored text is returned as it stands.
    prefs->setTextForKey("key", "/remembered");
    struct Case {
        std::string path;
        bool fallback;
        const char* key;
        std::string start;
    } const cases[] = {
        {"", false, "", ""},
        {"", false, "key", "/remembered"},
        {folder, false, "key", folder},
        {folder + "/a/b", false, "key", "/remembered"},  // missing, no fallback
        {folder + "/a/b", false, "", ""},
        {folder + "/a/b", true, "key", folder},
        {"relative/missing", true, "", ""},  // no ancestor can be derived
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FolderSelectionResource::FolderChoice choice;
        choice.path = c.path;
        choice.fallbackToParent = c.fallback;
        choice.lastSeenFolderKey = c.key;
        EXPECT_EQ(FolderSelectionResource::startFolder(choice, prefs.get()), c.start);
    }
    // Without preferences the key has nothing to look up, so the result is empty rather than a
    // failure.
    FolderSelectionResource::FolderChoice choice;
    choice.lastSeenFolderKey = "key";
    EXPECT_EQ(FolderSelectionResource::startFolder(choice, nullptr), "");
}

TEST_F(DialogsTest, FileChoiceProposesTheFileNameAndStartsInItsFolder) {
    dialogs->answer({folder + "/renamed.mov"});
    // Both files and path are given. The first entry of files wins: it supplies the proposed name
    // clip.mov, and "/ignored/x.mov" is not used.
    update("browse_file", R"({"isSave":true,"files":[")" + folder +
                              R"(/clip.mov"],"path":"/ignored/x.mov","multiSelect":true,)"
                              R"("fileTypes":[{"description":"Movies","extensions":["mov","mp4"]}],)"
                              R"("lastSeenFolderKey":"saves"})");
    const auto sent = notification();
    EXPECT_EQ(sent.first, "bp.file.choice");
    const FakeNativeDialog::Shown shown = dialogs->shown().at(0);
    EXPECT_EQ(shown.kind, "save");
    EXPECT_EQ(shown.suggestedName, "clip.mov");
    EXPECT_EQ(shown.title, "Select a file");
    // The remembered folder was empty, and an existing key wins over the file's folder.
    EXPECT_EQ(shown.startFolder, "");
    EXPECT_EQ(shown.extensions, (std::vector<std::string>{"mov", "mp4"}));
    // path repeats the first entry of paths, so a client that expects a single file can ignore the
    // list. multiSelect came with the request but is not part of the payload.
    EXPECT_EQ(picojson::value(sent.second).serialize(),
              picojson::value(picojson::object{
                                  {"path", picojson::value(folder + "/renamed.mov")},
                                  {"requestTag", picojson::value("")},
                                  {"responseHandler", picojson::value("bp.file.choice")},
                                  {"cancelHandler", picojson::value("bp.file.choice.cancel")},
                                  {"prompt", picojson::value("Select a file")},
                                  {"lastSeenFolderKey", picojson::value("saves")},
                                  {"includeFolders", picojson::value(false)},
                                  {"isSave", picojson::value(true)},
                                  {"fileTypes", picojson::value(picojson::array{picojson::value(
                                                    picojson::object{
                                                        {"description", picojson::value("Movies")},
                                                        {"extensions",
                                                         picojson::value(picojson::array{
                                                             picojson::value("mov"),
                                                             picojson::value("mp4")})}})})},
                                  {"paths", picojson::value(picojson::array{
                                                picojson::value(folder + "/renamed.mov")})}})
                  .serialize());
    // For a file, the folder that holds it is remembered, without a trailing slash:
    // folder/renamed.mov gives folder.
    EXPECT_EQ(prefs->getTextForKey("saves", false, ""), folder);

    // Open, without a key: starts in the folder of "path" (files unreadable) and echoes all.
    client.clear();
    dialogs->answer({"/x/1.mov", "/x/2.mov"});
    // The entry 1 in files is a number, not a string, so the start comes from path instead:
    // folder/a.mov gives folder, although no such file was created.
    update("browse_file", R"({"files":[1],"path":")" + folder + R"(/a.mov","multiSelect":true,"includeFolders":true})");
    const auto opened = notification();
    // Clearing the client does not clear the fake's record, so the second panel of this test is at
    // index 1.
    const FakeNativeDialog::Shown open = dialogs->shown().at(1);
    EXPECT_EQ(open.kind, "open");
    EXPECT_EQ(open.startFolder, folder);
    EXPECT_TRUE(open.multiple);
    EXPECT_TRUE(open.folders);
    EXPECT_EQ(opened.second.at("path").to_str(), "/x/1.mov");
    // picojson escapes every slash when it serializes, hence the backslashes in the expected text.
    EXPECT_EQ(opened.second.at("paths").serialize(), R"(["\/x\/1.mov","\/x\/2.mov"])");
    EXPECT_EQ(opened.second.count("multiSelect"), 0u);
}

}  // namespace dialogs
}  // namespace
