/*
 * Plays both ends of the dialog service: a worker thread raises a prompt and blocks, while the
 * test thread takes the web client's part and sends the answer as an update request to the prompt
 * resource. A recording dispatcher takes the place of the connection to the client, so the tests
 * can read which event went out and with what JSON. The dialogs object is shared by the whole
 * process, so the fixture installs its dispatcher before a test and withdraws it afterwards.
 * Prompts that block have to be raised off the main thread, which is why most of the work goes
 * through raise().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "foundation/VolumeInfo.h"
#include "foundation/json/Reader.h"
#include "foundation/json/picojson.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/ServerRequest.h"
#include "platform/desktop/LocPair.h"
#include "service/desktop/PromptResource.h"
#include "service/desktop/RemoteDialogs.h"
#include "testing/RecordingDispatcher.h"

using ZT::LocPair;
using ZT::RemoteDialogParams;
using ZT::RemoteDialogs;

namespace {
namespace remote_dialogs {

// An upper bound, not a delay: waits end as soon as their condition holds, so a passing test does
// not spend this time.
constexpr auto kWait = std::chrono::seconds(10);

class RemoteDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override { dialogs().setRpcClient(&client); }
    void TearDown() override {
        // The dispatcher is a fixture member and the singleton outlives it, so the pointer is
        // withdrawn before the fixture is destroyed.
        dialogs().setRpcClient(nullptr);
        ZT::JobManager::destroyInstance();
    }
    static RemoteDialogs& dialogs() { return RemoteDialogs::getInstance(); }

    // Builds a new handler tree for one request and returns its status. This works although the
    // resource is new each time, because the waiting prompts are kept by the dialogs singleton and
    // not by the resource.
    int16_t answer(const std::string& content) {
        RefPtr<ZT::ServerResourceHandlerBase> root(new ZT::PassThroughResourceHandler("v1"));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PromptResource()));
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
            ZT::Url("ds://localhost/prompt"), ZT::eServerRequestUpdate, content));
        return root->handleRequest(request);
    }
    // Raises the prompt on a worker and returns once it was sent and waits for its answer.
    std::future<int32_t> raise(const std::function<int32_t()>& prompt) {
        // Both counts are taken before the worker starts. Taken later, they could already include
        // the new prompt, and the loop would wait for one more that never comes.
        const size_t before = dialogs().pendingCount();
        const size_t sentBefore = client.sent().size();
        // The async policy forces a separate thread; a deferred call would run only at get(),
        // after the loop had waited in vain. The future's destructor blocks until the worker ends,
        // so a raised prompt has to be answered or cancelled before the test finishes.
        auto result = std::async(std::launch::async, prompt);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (dialogs().pendingCount() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(dialogs().pendingCount(), before + 1);
        // The pending count can rise before the event is recorded. This second wait is what lets a
        // caller use lastSent() straight after raise().
        EXPECT_TRUE(client.waitForCount(sentBefore + 1, kWait));
        return result;
    }
    // Needs at least one recorded event, since back() on an empty list is undefined.
    picojson::object lastSent() {
        picojson::value value;
        picojson::parse(value, client.sent().back().second);
        return value.get<picojson::object>();
    }

    ZT::test::RecordingDispatcher client;
    // The last two strings appear in the expected JSON as title and text; the first one, "k", is
    // not sent.
    const LocPair texts{"k", "Title", "Body"};
};

TEST_F(RemoteDialogsTest, BlockingPromptsCloseInTheOrderRaisedWhateverTheAnswersSay) {
    auto first = raise([&] { return dialogs().promptOkayCancel(texts, "", false); });
    auto second = raise([&] { return dialogs().promptYesNo(texts, "", false); });
    EXPECT_EQ(client.names(), (std::vector<std::string>{"ztf.show.prompt", "ztf.show.prompt"}));

    // Answers carry no identifier, so this one goes to the prompt that was raised first. Its
    // result string alone decides the code: an okay/cancel prompt can end with kThird.
    EXPECT_EQ(answer(R"({"result":"third","params":{"promptType":"zt.prompt.dialog"}})"), 0);
    EXPECT_EQ(first.get(), RemoteDialogs::kThird);
    EXPECT_EQ(answer(R"({"result":"okay"})"), 0);
    EXPECT_EQ(second.get(), RemoteDialogs::kOkay);
    // No prompt waits: the answer is ignored.
    EXPECT_EQ(answer(R"({"result":"okay"})"), 0);
    // Content is parsed even when no prompt waits, so malformed JSON gives 400 where a well-formed
    // surplus answer gives 0.
    EXPECT_EQ(answer("not json"), 400);
}

TEST_F(RemoteDialogsTest, NamingCollisionTakesTheChosenNameOnlyFromAnOkay) {
    // An okay with a string name gives code 1 and that name. With null completionInfo the code
    // stays 1 but the name is emptied. A number as the name turns the code into 0 and still
    // empties the name. The result is compared with case, so "Okay" counts as no okay and leaves
    // the name alone, as do "cancel" and an answer without a result.
    struct Case {
        const char* answer;
        int32_t code;
        const char* name;
    } const cases[] = {
        {R"({"result":"okay","completionInfo":{"chosenName":"clip 2.mov"}})", 1, "clip 2.mov"},
        {R"({"result":"okay","completionInfo":null})", 1, ""},
        {R"({"result":"okay","completionInfo":{"chosenName":7}})", 0, ""},
        {R"({"result":"Okay","completionInfo":{"chosenName":"x"}})", 0, "untouched"},
        {R"({"result":"cancel"})", 0, "untouched"},
        {R"({})", 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The starting text tells a name that was emptied from one that was never written.
        std::string name = "untouched";
        auto code = raise([&] {
            return dialogs().promptNamingCollision("clip.mov", "clip 1.mov", false, true, name);
        });
        answer(c.answer);
        // The worker writes the name through a reference, so get() has to return before the name
        // is read here.
        EXPECT_EQ(code.get(), c.code);
        EXPECT_EQ(name, c.name);
    }
    const picojson::object sent = lastSent();
    EXPECT_EQ(sent.at("promptType").to_str(), "zt.prompt.naming.collision");
    EXPECT_EQ(sent.at("conflictName").to_str(), "clip.mov");
    // The call passes false and then true for the two flags, so this pair of checks also catches
    // them being swapped.
    EXPECT_TRUE(sent.at("canAutoResolve").get<bool>());
    EXPECT_FALSE(sent.at("isFolder").get<bool>());
}

TEST_F(RemoteDialogsTest, RefusedPromptsLeaveNothingWaiting) {
    // No client: nothing sent, nothing pending.
    dialogs().setRpcClient(nullptr);
    // This call runs on the main thread as well, yet a runtime_error arrives and not a
    // logic_error: the missing client is noticed before the thread is checked.
    try {
        dialogs().promptOkayCancel(texts, "", false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Missing RPC client");
    }
    dialogs().showBezel("quiet");  // without a client nothing happens
    dialogs().setRpcClient(&client);

    // The main thread must never block on the web client.
    EXPECT_THROW(dialogs().promptOkayCancel(texts, "", false), std::logic_error);

    // A send that fails withdraws the prompt and reaches the caller instead of leaving it waiting.
    client.failSends(true);
    // Runs on a worker because on the main thread the prompt would be refused before it reached
    // the failing send.
    auto failed = std::async(std::launch::async, [&] {
        return dialogs().promptOkayCancel(texts, "", false);
    });
    ASSERT_EQ(failed.wait_for(kWait), std::future_status::ready);
    // get() rethrows on this thread what the send threw on the worker.
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(dialogs().pendingCount(), 0u);
    client.failSends(false);

    // A prompt that does not block returns at once and is never answered.
    dialogs().showAlert(texts, false, "");
    EXPECT_EQ(dialogs().pendingCount(), 0u);
    // The alert is the only event of the whole test: the refused prompts, the bezel without a
    // client and the failed send recorded nothing.
    EXPECT_EQ(client.names(), std::vector<std::string>{"ztf.show.prompt"});
    // Records block by default, so on the main thread it is refused.
    EXPECT_THROW(
        dialogs().promptWithParams(RemoteDialogParams(RemoteDialogParams::kAlert), nullptr),
        std::logic_error);
}

TEST_F(RemoteDialogsTest, ShutdownWakesWaitersWithCancel) {
    auto waiting = raise([&] { return dialogs().promptOkayCancel(texts, "", false); });
    // raise() has returned, so the prompt is known to be pending when the shutdown begins; no
    // answer is ever sent for it.
    ZT::JobManager::getInstance().shutDownAndDestroy();
    ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(waiting.get(), RemoteDialogs::kCancel);
    EXPECT_EQ(dialogs().pendingCount(), 0u);
}

TEST_F(RemoteDialogsTest, PromptsCarryTheirMembers) {
    ZT::VolumeInfo volume;
    struct Case {
        const char* what;
        std::function<void()> raise;
        const char* json;
    };
    // Larger than 32 bits can hold, so a narrowed value would show in the JSON. It is passed by
    // pointer, and a null pointer leaves spaceNeeded out altogether.
    const uint64_t needed = 5000000000;
    const Case cases[] = {
        {"alert", [&] { dialogs().showAlert(texts, false, "k.alert"); },
         R"({"dontShowAgainKey":"k.alert","promptType":"zt.prompt.alert","responseNeeded":false,"text":"Body","title":"Title"})"},
        {"invalid name", [&] { dialogs().promptInvalidFileName("a:b", false, ""); },
         R"({"fileName":"a:b","promptType":"zt.prompt.invalid.filename","responseNeeded":false})"},
        {"disk full, nothing optional",
         [&] { dialogs().promptDiskFull(volume, "", nullptr, false, "Download"); },
         R"({"activityName":"Download","promptType":"zt.prompt.disk.full","responseNeeded":false,"spaceAvailable":0,"volumeCapacity":0,"volumeName":""})"},
        {"disk full, all", [&] { dialogs().promptDiskFull(volume, "Full", &needed, false, "D"); },
         R"({"activityName":"D","promptType":"zt.prompt.disk.full","responseNeeded":false,"spaceAvailable":0,"spaceNeeded":5000000000,"title":"Full","volumeCapacity":0,"volumeName":""})"},
        {"unknown type",
         [&] {
             RemoteDialogParams params(7);
             // Needed because parameters block by default and these rows run on the main thread,
             // where a blocking prompt is refused.
             params.setBlocking(false);
             params.setNumber("n", 1);
             params.setFlag("f", true);
             params.setString("s", "x");
             params.setString("s", "y");  // replaces
             dialogs().promptWithParams(params, nullptr);
         },
         R"({"f":true,"n":1,"promptType":"zt.prompt.unknown","responseNeeded":false,"s":"y"})"},
        {"bezel", [&] { dialogs().showBezel("Copied"); }, R"({"title":"Copied"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.raise();
        picojson::value value;
        picojson::parse(value, client.sent().back().second);
        // Parsing and serializing again sorts the members by name, so the expected strings list
        // them alphabetically and do not depend on the order in which they were set.
        EXPECT_EQ(value.serialize(), c.json);
    }
    // Looks at the last event sent, so the bezel row has to stay last in the table.
    EXPECT_EQ(client.sent().back().first, "ztf.bezel");

    // Questions block; their buttons and the don't-show-again flag travel with them.
    auto question = raise([&] {
        return dialogs().promptYesNo(texts, "k.q", true);
    });
    EXPECT_EQ(picojson::value(lastSent()).serialize(),
              R"({"cancelTitle":"No","dontShowAgainDontSaveOnCancel":true,"dontShowAgainKey":"k.q","okayTitle":"Yes","promptType":"zt.prompt.dialog","responseNeeded":true,"text":"Body","title":"Title"})");
    answer(R"({"result":"cancel"})");
    EXPECT_EQ(question.get(), RemoteDialogs::kCancel);
}

}  // namespace remote_dialogs
}  // namespace
