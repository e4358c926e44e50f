// Every failed qv1 action keeps its own first line and exit status and names the cause on a line of
// its own, read from what the service answered (the replies below are the service's own, as it
// sends them for each situation).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/tests/Qv1Run.h"
#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "messaging/client/ClientSettings.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "testing/RunProgram.h"

namespace {
namespace qv1_failure_cause_test {

using ZT::test::CannedReply;
using ZT::test::FakeService;
using ZT::test::FakeSignedSession;
using ZT::test::ProgramResult;
using qv1test::describe;
using qv1test::join;
using qv1test::qv1;

// Goes out as the answer to the handshake that every case's service gets ahead of the reply under
// test, so a case fails at its own request and not while connecting.
const char kHandshake[] = R"({"tessel.api.version":"2.0","tessel.session":"tok"})";

const char kLogin[] = "/tessel/v1/useraccount/passwordlogin";
const char kLogout[] = "/tessel/v1/useraccount/logout";
const char kLegacyLogout[] = "/tessel/v1/useraccount/logoutlegacy";
const char kRefresh[] = "/tessel/v1/useraccount/refresh";
const char kManifest[] = "/tessel/v1/products/releaseManifest";
const char kProperty[] = "/qvo/v1/kvp/theme";

const char kLoginFailed[] = "Error logging in\n";
const char kLogoutFailed[] = "Error: logout request failed. Service might be unavailable.\n";
const char kLegacyLogoutFailed[] =
    "Error: legacy logout request failed. Service might be unavailable.\n";
// The cases ask for "vexa" without a version, yet the message names the full product identifier
// and '*': the friendly name is resolved and the version defaulted before the message is built.
const char kQueryFailed[] =
    "package-query: could not find 'net.veltro.vexa-installer' with version-criteria='*'\n";

const char kNotSignedIn[] = "Cause: no user is signed in (sign in with \"qv1 user login\")\n";
// Expected where the service answers 500 with an empty body, so there is no text to take a reason
// from and only the status can be named.
const char kServiceFailed[] =
    "Cause: the Veltro service failed without saying why (status 500); its log may say more\n";
const char kWrongCredentials[] = "Cause: the user name or password is wrong\n";
// Used in two forms: wrapped in "msg" by signInFailure for a sign-in, and as plain text behind a
// prefix for a refresh. Both have to lead to the same "cannot be reached" cause.
const char kRefused[] = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused";
const char kTooSlow[] =
    "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds";

// The service's reply to a sign-out of a machine user without an account.
const char kNoAccount[] =
    R"({"errorDomain":"user","identifier":"user.notfound","overview":"User has not logged in"})";

// The service's reply to a password sign-in that failed: the reason in "msg", which for a refused
// grant is the error record of the identity service's answer.
std::string signInFailure(const std::string& reason) {
    // Escapes the reason so that it can stand inside a JSON string: say "hi" becomes say \"hi\".
    // Only quotes and backslashes are handled, so a reason must not contain line breaks or other
    // control characters, which JSON does not allow unescaped.
    std::string escaped;
    for (const char c : reason) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return R"({"msg":")" + escaped + R"("})";
}

// Three layers of JSON: "msg" holds the record as a string, and the record's "context" holds
// another object as a string. A \" inside the context therefore leaves signInFailure as \\\", and
// a reader has to parse once per layer to reach invalid_grant.
const std::string kRefusedGrant = signInFailure(
    R"({"errorDomain":"user","identifier":"user.login-failed","overview":"Could not log user in",)"
    R"("context":"{\"error\":\"invalid_grant\"}","errorCode":401})");

// One run of qv1 and the single reply that makes it fail. The exit status, out and err are what
// the process must give back; both texts are compared whole, so a missing, extra or reordered line
// fails the case.
struct CauseCase {
    const char* situation;
    std::vector<std::string> words;
    CannedReply reply;
    int status;
    std::string out;
    std::string err;
};

// Holds one signing session for all cases of a test, while each case gets a service of its own
// from run().
class Qv1FailureCauseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("USER", "alice", 1);
        // The qv1 process trusts the test's session key through the installed key file.
        std::string folder;
        // The folder is handed back through the argument, and the rest of the path is appended to
        // it.
        ZT::PlatformLocations::getSystemAppSupportDir(folder);
        folder += "/Veltro/Service";
        ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
        const std::string keyFile = folder + "/" + ZTL::kSessionPublicKeyFileName;
        // The stream is a temporary, closed and flushed at the end of this statement, so the key
        // is complete on disk before the mode is set and before a qv1 process starts.
        std::ofstream(keyFile) << _sessions.key().publicKeyPem();
        ::chmod(keyFile.c_str(), 0644);
    }

    // Serves one case from start to end. The service is local, so it is gone before the next case
    // begins and no reply carries over. A failed ASSERT leaves only this function; the loop in the
    // test still goes on to the remaining cases.
    void run(const CauseCase& c) {
        FakeService service(std::vector<CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshake}, c.reply});
        // The session is installed before the service starts, so no request can arrive while the
        // service is still without it.
        _sessions.install(service);
        ASSERT_TRUE(service.start());
        const ProgramResult r = ZT::test::RunProgram(qv1(c.words));
        // Several cases share a situation text, such as "not signed in", so the words of the
        // command are added to tell them apart in a failure message.
        const std::string label = std::string(c.situation) + ": " + join(c.words);
        EXPECT_TRUE(r.exited(c.status)) << label << "\n" << describe(r);
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }

    // Must be the session whose public key SetUp wrote to the key file. The fixture constructs it
    // before SetUp runs, and the same key then serves all cases of the test.
    FakeSignedSession _sessions;
};

// A service status of 500 goes with exit status 110 and 400 with 10, each 390 lower. A failed
// refresh is different: its 404 ends in 255, its own line goes to standard output, and standard
// error holds the cause alone.
TEST_F(Qv1FailureCauseTest, AccountActions) {
    const std::vector<std::string> login = {"user", "login", "-u", "sam@example.invalid", "-p",
                                            "pw"};
    // Comes first in the expected standard error of each sign-in case, since they all pass the
    // password with -p; the failure line and the cause follow it.
    const std::string passwordWarning =
        "Warning: a password given with -p can be read by other users of this computer while qv1 "
        "runs; leave it out to be asked for it.\n";
    const CauseCase cases[] = {
        {"not signed in", {"user", "logout"}, {kLogout, ZT::eServerRequestPost, 500, kNoAccount},
         110, "", std::string(kLogoutFailed) + kNotSignedIn},
        {"not signed in", {"user", "logoutlegacy"},
         {kLegacyLogout, ZT::eServerRequestPost, 500, kNoAccount}, 110, "",
         std::string(kLegacyLogoutFailed) + kNotSignedIn},
        {"service failed", {"user", "logout"}, {kLogout, ZT::eServerRequestPost, 500, ""}, 110, "",
         std::string(kLogoutFailed) + kServiceFailed},
        {"wrong password", login, {kLogin, ZT::eServerRequestPost, 400, kRefusedGrant}, 10, "",
         passwordWarning + kLoginFailed + kWrongCredentials},
        {"web services refused", login,
         {kLogin, ZT::eServerRequestPost, 400, signInFailure(kRefused)}, 10, "",
         passwordWarning + kLoginFailed + "Cause: the Veltro web services cannot be reached: " +
             kRefused + "\n"},
        {"web services hung", login,
         {kLogin, ZT::eServerRequestPost, 400, signInFailure(kTooSlow)}, 10, "",
         passwordWarning + kLoginFailed + "Cause: the Veltro web services did not answer in time: " +
             kTooSlow + "\n"},
        {"web services refused", {"user", "refresh"},
         {kRefresh, ZT::eServerRequestPost, 404, std::string("error making request: ") + kRefused},
         255, "Request not completed\n",
         std::string("Cause: the Veltro web services cannot be reached: error making request: ") +
             kRefused + "\n"},
        {"disk full", {"user", "refresh"},
         {kRefresh, ZT::eServerRequestPost, 404, "db update failed: database or disk is full"}, 255,
         "Request not completed\n",
         "Cause: the disk is full: db update failed: database or disk is full\n"},
    };
    for (const CauseCase& c : cases) {
        run(c);
    }
}

TEST_F(Qv1FailureCauseTest, PropertyAndPackageActions) {
    // The cause repeats only the "error" member of this reply, not the whole record.
    const char fullDisk[] =
        R"({"key":"theme","error":"db err: [13]: database or disk is full","machineUser":""})";
    // The failure result of set and remove stays on standard output as JSON, even without -j, and
    // the cause goes to standard error, so a script can still parse the output. The reply path
    // ends in the key, which is why all property cases use "theme". The 404 of an unset key gives
    // exit status 14.
    const CauseCase cases[] = {
        {"disk full", {"property", "set", "theme", "dark"},
         {kProperty, ZT::eServerRequestUpdate, 400, fullDisk}, 10, "{\"success\" : false}\n",
         "Cause: the disk is full: db err: [13]: database or disk is full\n"},
        {"service failed", {"property", "remove", "theme"},
         {kProperty, ZT::eServerRequestDelete, 500, ""}, 110, "{\"success\" : false}\n",
         kServiceFailed},
        // A key that is not set is no failure to explain.
        {"not set", {"property", "get", "theme"},
         {kProperty, ZT::eServerRequestGet, 404, R"({"key":"theme","error":"not found"})"}, 14,
         "value for key: 'theme' has not been set\n", ""},
        {"web services hung", {"package", "query", "vexa"},
         {kManifest, ZT::eServerRequestPost, 400, kTooSlow}, 10, "",
         std::string(kQueryFailed) + "Cause: the Veltro web services did not answer in time: " +
             kTooSlow + "\n"},
    };
    for (const CauseCase& c : cases) {
        run(c);
    }
}

}  // namespace qv1_failure_cause_test
}  // namespace
