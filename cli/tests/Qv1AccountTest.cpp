// The user and property modules, qv1 run as a process against a fake service in the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/picojson.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/ClientSettings.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "cli/tests/Qv1Run.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace {
namespace qv1_account_test {

using ZT::test::CannedReply;
using ZT::test::ChildProgram;
using ZT::test::FakeService;
using ZT::test::FakeSignedSession;
using ZT::test::ProgramResult;
using qv1test::describe;
using qv1test::join;
using qv1test::qv1;

const char kHandshake[] = R"({"tessel.api.version":"2.0","tessel.session":"tok"})";

// The key-value store of the service for one key: values by scope ("" is global).
class PropertyStore {
  public:
    // One function serves all four kinds of request and tells them apart by the action. It returns
    // 0 once it has replied itself, and otherwise the status to refuse with, such as 404 for a
    // value that is not set.
    RefPtr<ZT::ServerResourceHandlerBase> node(const std::string& key) {
        auto handler = [this](const RefPtr<ZT::ServerRequest>& request) {
            const std::string url = request->getUrl().getUrlString();
            // Taken from the address as it stands, without decoding, which is enough for the plain
            // words used in these tests.
            const std::string value = queryValue(url, "value");
            const std::string user = queryValue(url, "machineUser");
            // Taken because the test reads the values through values() while requests may still be
            // handled.
            std::lock_guard<std::mutex> lock(_mutex);
            switch (request->getAction()) {
                case ZT::eServerRequestUpdate:
                    _values[user] = value;
                    break;
                // Removing a value that is not there is no error; the reply is the same.
                case ZT::eServerRequestDelete:
                    _values.erase(user);
                    break;
                // Everything that is neither an update nor a removal counts as a read.
                default: {
                    const auto found = _values.find(user);
                    if (found == _values.end()) {
                        return int16_t(404);
                    }
                    request->respond(picojson::value(picojson::object{
                                                         {"value", picojson::value(found->second)}})
                                         .serialize());
                    return int16_t(0);
                }
            }
            request->respond("{}");
            return int16_t(0);
        };
        return RefPtr<ZT::ServerResourceHandlerBase>(
            new ZT::BasicServerHandlerPart(key, handler, handler, handler, handler));
    }
    // Returns a copy, so that the caller can compare it without holding the lock.
    std::map<std::string, std::string> values() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _values;
    }

  private:
    static std::string queryValue(const std::string& url, const std::string& name) {
        // The separator is part of the search, so that "value" is not found inside a longer name
        // that ends the same way.
        for (const char separator : {'?', '&'}) {
            const size_t at = url.find(separator + name + "=");
            if (at != std::string::npos) {
                // Skips the separator, the name and '='. In "?value=dark&machineUser=alice" the
                // value starts at 0 + 5 + 2 = 7 and ends before the '&' at 11, which gives "dark".
                // For the last parameter no '&' is found, and substr stops at the end of the text.
                const size_t start = at + name.size() + 2;
                return url.substr(start, url.find('&', start) - start);
            }
        }
        // A missing parameter looks like an empty one, which is how a request without machineUser
        // reaches the global scope.
        return "";
    }

    std::mutex _mutex;
    std::map<std::string, std::string> _values;
};

// The service's sign-out for machine users: one account each, signed in or out. As the service
// does for a peer that is neither root nor its own user, a request for another machine user than
// the test's is refused (403); one for an account that is signed out fails (500) with the reason.
class SignOutStore {
  public:
    explicit SignOutStore(std::set<std::string> signedIn) : _signedIn(std::move(signedIn)) {}

    // `peer` is the machine user in whose name the test's process calls. It is captured by value
    // because the handler is used long after this call returns.
    RefPtr<ZT::ServerResourceHandlerBase> node(const std::string& key, const std::string& peer) {
        auto post = [this, peer](const RefPtr<ZT::ServerRequest>& request) {
            json::Object content;
            std::string machineUser;
            // A body that is no JSON object, or a machine user that is missing or no text, is
            // answered with 400 and does not appear in asked().
            if (!request->getJsonContent(content) ||
                !GetJsonType<json::String, std::string>("useracct_machineUSER", machineUser,
                                                        content)) {
                return int16_t(400);
            }
            std::lock_guard<std::mutex> lock(_mutex);
            // Noted before the checks, so that refused and failed requests are counted too.
            _asked.push_back(machineUser);
            if (machineUser != peer) {
                return int16_t(403);
            }
            // erase() returns how many entries it removed. Zero means the account was already
            // signed out, so a second logout of "alice" ends up here.
            if (_signedIn.erase(machineUser) == 0) {
                // Written by hand because a bare status would carry no reason. qv1 uses this body
                // to say that no user is signed in. The status has to be set before the text is
                // added, and 0 is returned since the reply is already complete.
                const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
                writer->setError(500);
                writer->addToMessage(std::string(
                    R"({"errorDomain":"user","identifier":"user.notfound","overview":"User has not logged in"})"));
                writer->closeMessage();
                return int16_t(0);
            }
            request->respond(picojson::value(picojson::object{
                                                 {"machineUser", picojson::value(machineUser)}})
                                 .serialize());
            return int16_t(0);
        };
        auto refuse = [](const RefPtr<ZT::ServerRequest>&) { return int16_t(501); };
        // Sign-out is answered in the third place alone; the other kinds of request get 501, so a
        // client using the wrong kind fails visibly.
        return RefPtr<ZT::ServerResourceHandlerBase>(
            new ZT::BasicServerHandlerPart(key, refuse, refuse, post, refuse));
    }
    std::set<std::string> signedIn() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _signedIn;
    }
    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _asked;
    }

  private:
    std::mutex _mutex;
    std::set<std::string> _signedIn;
    std::vector<std::string> _asked;
};

// Starts a fake service with fixed answers for the account requests and live stores for properties
// and sign-out. Each test gets its own, so the requests counted in a test are its own.
class Qv1AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine user qv1 works for comes from the environment. It has to match the "alice"
        // given to the stores below.
        setenv("USER", "alice", 1);
        // An entry holds the path, the kind of request, the status and the body, where 0 stands
        // for success. The refresh is set to fail, and the opt-in answer leaves out the consent so
        // that its default shows.
        _service = std::make_unique<FakeService>(std::vector<CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshake},
            {"/tessel/v1/useraccount/passwordlogin", ZT::eServerRequestPost, 0, ""},
            {"/tessel/v1/useraccount/get", ZT::eServerRequestPost, 0,
             R"({"useracct_email":"bob@example.com","useracct_machineUSER":"alice",)"
             R"("useracct_fullname":"Bob B","useracct_companyname":"Org/One"})"},
            {"/tessel/v1/useraccount/refresh", ZT::eServerRequestPost, 500, R"({"message":"no"})"},
            {"/tessel/v1/useraccount/optin", ZT::eServerRequestPost, 0,
             R"({"analyticsOptIn":true})"},
        });
        // The session and the handlers are put in place before the service starts, so that no
        // request can arrive too early.
        _sessions.install(*_service);
        _service->addHandler("/qvo/v1/kvp", _store.node("theme"));
        _service->addHandler("/tessel/v1/useraccount", _signOut.node("logout", "alice"));
        _service->addHandler("/tessel/v1/useraccount", _legacySignOut.node("logoutlegacy", "alice"));
        ASSERT_TRUE(_service->start());
        // The qv1 process trusts the test's session key through the installed key file.
        std::string folder;
        ZT::PlatformLocations::getSystemAppSupportDir(folder);
        folder += "/Veltro/Service";
        // The folder has to exist first, since opening a file does not create the folders above
        // it.
        ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
        const std::string keyFile = folder + "/" + ZTL::kSessionPublicKeyFileName;
        // The temporary stream is closed at the end of this statement, so the key is complete on
        // disk before a qv1 process can look for it.
        std::ofstream(keyFile) << _sessions.key().publicKeyPem();
        ::chmod(keyFile.c_str(), 0644);
    }

    // The decrypted login requests the service received.
    std::vector<picojson::value> logins() {
        std::vector<picojson::value> out;
        for (const auto& r : _service->received()) {
            if (r.path == "/tessel/v1/useraccount/passwordlogin") {
                picojson::value content;
                // The result of the parse is not checked; content that is no JSON makes the
                // comparisons in the tests fail instead.
                picojson::parse(content, r.content);
                out.push_back(content);
            }
        }
        return out;
    }

    FakeSignedSession _sessions;
    std::unique_ptr<FakeService> _service;
    PropertyStore _store;
    // "bob" starts signed in as well, to show later that a refused request left him so.
    SignOutStore _signOut{{"alice", "bob"}};
    // Kept apart from _signOut, so that a logout sent to the wrong path shows up in the wrong
    // store.
    SignOutStore _legacySignOut{{"alice", "bob"}};
};

// Without a terminal the password is read from the standard input up to the line feed. The blanks
// inside it must arrive unchanged, and the prompt is printed all the same.
TEST_F(Qv1AccountTest, LoginReadsAPipedPasswordWhole) {
    ChildProgram::Options piped;
    piped.input = "pass word with blanks\n";
    const ProgramResult r = ZT::test::RunProgram(qv1({"user", "login", "-u", "bob@example.com"}), piped);
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_NE(r.out.find("Enter password: "), std::string::npos);
    EXPECT_NE(r.out.find("Successfully logged in\n"), std::string::npos);
    const auto sent = logins();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get("username").to_str(), "bob@example.com");
    EXPECT_EQ(sent[0].get("password").to_str(), "pass word with blanks");
}

// The first run logs in despite the warning. The second has neither name nor password and must
// stop before it contacts the service.
TEST_F(Qv1AccountTest, APasswordOnTheCommandLineWarnsAndAMissingOneFails) {
    ProgramResult r =
        ZT::test::RunProgram(qv1({"user", "login", "-u", "bob@example.com", "-p", "secret"}));
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_NE(r.err.find("Warning: a password given with -p"), std::string::npos);
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0].get("password").to_str(), "secret");

    r = ZT::test::RunProgram(qv1({"user", "login"}));
    EXPECT_TRUE(r.exited(1)) << describe(r);
    // Compared as a whole: no cause follows, because no request was made that could have failed.
    EXPECT_EQ(r.err, "A username and password pair must be provided.\nError logging in\n");
    // Still the one login of the first run.
    EXPECT_EQ(logins().size(), 1u);
}

// Both ways out of the prompt have to restore the terminal, since it outlives the process and
// would otherwise stay without echo.
TEST_F(Qv1AccountTest, EchoIsOffAtThePromptAndBackAfterEnterOrAnInterrupt) {
    for (const bool interrupt : {false, true}) {
        ChildProgram::Options terminal;
        terminal.terminal = true;
        ChildProgram child(qv1({"user", "login", "-u", "bob@example.com"}), terminal);
        ASSERT_TRUE(child.start());
        // The echo is checked as soon as the prompt is seen, so qv1 has to turn it off before it
        // prints the prompt; the other order would fail here now and then.
        ASSERT_TRUE(child.waitForOutput("Enter password: ")) << child.out() << child.err();
        termios attributes{};
        ASSERT_EQ(::tcgetattr(child.terminal(), &attributes), 0);
        EXPECT_EQ(attributes.c_lflag & ECHO, 0u) << "interrupt " << interrupt;
        if (interrupt) {
            ASSERT_TRUE(child.signal(SIGINT));
        } else {
            ASSERT_TRUE(child.writeInput("typed secret\n"));
        }
        const ProgramResult r = child.wait();
        // Read again after the process has ended, when nothing but its own clean-up can have
        // restored the echo.
        ASSERT_EQ(::tcgetattr(child.terminal(), &attributes), 0);
        EXPECT_NE(attributes.c_lflag & ECHO, 0u) << "interrupt " << interrupt;
        if (interrupt) {
            // The process must end through the signal itself and not through a normal exit, so
            // that a calling shell can tell it was interrupted.
            EXPECT_EQ(r.signal, SIGINT) << describe(r);
        } else {
            EXPECT_TRUE(r.exited(0)) << describe(r);
        }
    }
    // Of the two rounds only the one with Enter may have sent a login.
    ASSERT_EQ(logins().size(), 1u);
    EXPECT_EQ(logins()[0].get("password").to_str(), "typed secret");
}

// The client library's results for a failed (500) and a refused (403) request, as qv1's exit
// statuses (the low eight bits).
constexpr int kFailedStatus = 110;
constexpr int kRefusedStatus = 13;

// The words given to qv1 and what it must return and print. Whether `err` is the whole text or
// just its beginning depends on the test.
struct AccountCase {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
};

// The refresh returns -1, seen here as 255, and its message goes to the standard output. The JSON
// account ends without a line feed, and an unknown option of queryOptin fails before a request.
TEST_F(Qv1AccountTest, InfoRefreshAndOptIn) {
    const AccountCase cases[] = {
        {{"user", "info"}, 0,
         "user:\t\tbob@example.com\nname:\t\tBob B\norganization:\tOrg/One\nmachineUser:\talice\n", ""},
        {{"-j", "user", "info"}, 0,
         R"({"machineUser":"alice","name":"Bob B","organization":"Org\/One","username":"bob@example.com"})",
         ""},
        {{"user", "refresh"}, 255, "Request not completed\n", ""},
        {{"user", "queryOptin"}, 0, "analytics:\topt-in\ntrialCommConsent:\topt-out\n", ""},
        {{"user", "queryOptin", "--bogus"}, 1, "", "error parsing options: "},
    };
    for (const AccountCase& c : cases) {
        const ProgramResult r = ZT::test::RunProgram(qv1(c.words));
        EXPECT_TRUE(r.exited(c.status)) << c.words.back() << "\n" << describe(r);
        EXPECT_EQ(r.out, c.out) << c.words.back();
        // Compares only the beginning, because the reason after "error parsing options: " is not
        // fixed here. An empty expectation therefore accepts any text, such as a printed cause.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.words.back();
    }
}

// Signed in, then signed out, then another user's account: only the first succeeds, and the
// machine user asked for is the environment's unless the command names one.
TEST_F(Qv1AccountTest, LogoutAndLegacyLogoutSignedInSignedOutAndAnotherUsersAccount) {
    // One sign-out action with its messages and the store its requests must reach.
    struct Logout {
        const char* action;
        const char* done;
        const char* failed;
        SignOutStore& store;
    } const logouts[] = {
        {"logout", "user logged out\n",
         "Error: logout request failed. Service might be unavailable.\n", _signOut},
        {"logoutlegacy", "legacy user logged out\n",
         "Error: legacy logout request failed. Service might be unavailable.\n", _legacySignOut},
    };
    for (const Logout& l : logouts) {
        // The order matters: the first request signs "alice" out, which is what makes the same
        // words fail the second time. The third names "bob" and is refused with 403, for which no
        // cause line is printed.
        const AccountCase cases[] = {
            {{"user", l.action}, 0, l.done, ""},
            {{"user", l.action}, kFailedStatus, "",
             std::string(l.failed) +
                 "Cause: no user is signed in (sign in with \"qv1 user login\")\n"},
            {{"user", l.action, "bob"}, kRefusedStatus, "", l.failed},
        };
        for (const AccountCase& c : cases) {
            const ProgramResult r = ZT::test::RunProgram(qv1(c.words));
            EXPECT_TRUE(r.exited(c.status)) << join(c.words) << "\n" << describe(r);
            EXPECT_EQ(r.out, c.out) << join(c.words);
            EXPECT_EQ(r.err, c.err) << join(c.words);
        }
        // All three requests arrived, the refused one included, and without a name qv1 asked for
        // "alice".
        EXPECT_EQ(l.store.asked(), (std::vector<std::string>{"alice", "alice", "bob"})) << l.action;
        // "alice" is gone and "bob" is still signed in, so the refusal changed nothing.
        EXPECT_EQ(l.store.signedIn(), std::set<std::string>{"bob"}) << l.action;
    }
    // Help asks the service nothing.
    ProgramResult r = ZT::test::RunProgram(qv1({"user", "logoutlegacy", "help"}));
    // Help ends with status 1, although it is not an error.
    EXPECT_TRUE(r.exited(1)) << describe(r);
    EXPECT_NE(r.out.find("Will logout from the legacy portion of an active user session (an "
                         "active Veltro account remains active).\n"),
              std::string::npos)
        << r.out;
    r = ZT::test::RunProgram(qv1({"user", "logout", "help"}));
    EXPECT_TRUE(r.exited(1)) << describe(r);
    // The counts are still those of the loop above, so neither help call sent a request.
    EXPECT_EQ(_signOut.asked().size(), 3u);
    EXPECT_EQ(_legacySignOut.asked().size(), 3u);
}

// The cases build on one another. "dark" is set globally and "light" for the user, and both must
// be readable side by side. After the user's value is removed, reading it fails with 14 instead of
// falling back to the global one.
TEST_F(Qv1AccountTest, PropertiesSetGetAndRemoveGloballyAndForTheUser) {
    const std::string outFile = ZT::test::TestRoot::path() + "/out.txt";
    const AccountCase cases[] = {
        {{"-o", outFile, "property", "set", "theme", "dark"}, 0, "", ""},
        {{"property", "set", "-k", "theme", "-v", "light", "-u"}, 0, "{\"success\" : true}\n", ""},
        {{"property", "get", "theme"}, 0, "dark\n", ""},
        {{"property", "get", "theme", "--user"}, 0, "light\n", ""},
        {{"property", "get", "theme", "-j"}, 0,
         "{\n  \"key\": \"theme\",\n  \"success\": true,\n  \"value\": \"dark\"\n}\n\n", ""},
        {{"property", "remove", "theme", "-u"}, 0, "{\"success\" : true}\n", ""},
        {{"property", "get", "theme", "-u"}, 14, "value for key: 'theme' has not been set\n", ""},
        {{"property", "set", "", "x"}, 1, "", "Error: a property key must not be empty\n"},
        {{"property", "get"}, 1, "", "Error: a property key must not be empty\n"},
    };
    for (const AccountCase& c : cases) {
        const ProgramResult r = ZT::test::RunProgram(qv1(c.words));
        EXPECT_TRUE(r.exited(c.status)) << c.words[1] << " " << c.words[2] << "\n" << describe(r);
        EXPECT_EQ(r.out, c.out) << c.words[2];
        EXPECT_EQ(r.err, c.err) << c.words[2];
    }
    // With -o the reply of the first case went into this file, which is why that case expects
    // nothing on the standard output.
    std::ifstream file(outFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{\"success\" : true}\n");
    // The global value alone is left; the empty name is its scope.
    EXPECT_EQ(_store.values(), (std::map<std::string, std::string>{{"", "dark"}}));
    // The empty keys were never sent.
    size_t sent = 0;
    for (const auto& r : _service->received()) {
        // A position of 0 means that the path begins with the store's address.
        sent += r.path.find("/qvo/v1/kvp") == 0 ? 1 : 0;
    }
    // The first seven cases send one request each; the two with an empty key send none.
    EXPECT_EQ(sent, 7u);
}

}  // namespace qv1_account_test
}  // namespace
