// Another user's huge request does not stall the service for root: the bodies that once took the
// service tens of seconds (one object of very many members, in the content or in the envelope,
// or naming a member twice at its end) are parsed on a worker while root's "service info" is
// answered, and the attacker gets an answer of its own. The attacker's request is held on the
// thread about to parse it (the server's test hold point) until root has been answered, so the
// order is proven rather than timed. The attacker runs as another user in a process of its own
// against the real service program, so this needs root (as CI runs it).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "foundation/HoldPoint.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServiceSocket.h"
#include "testing/Eventually.h"
#include "testing/ExecedChild.h"
#include "testing/RawFrameClient.h"
#include "testing/ServiceHarness.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

using ZT::test::ServiceProcess;
using namespace std::chrono_literals;

namespace service_stall_test {

constexpr uid_t kAttacker = 65534;
// Members of the attacker's object: far more than any client sends, small enough for a
// sanitizer build to parse in seconds.
constexpr size_t kMembers = 300000;
// Only keep a broken service from hanging the test: the order of the answers is what counts.
// The attacker waits through root's request and then its own parse, which a loaded machine
// under the sanitizers can stretch past the raw client's 30 s.
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr time_t kAttackerAnswerGuardSeconds = 120;
constexpr int kAttackerGuardMilliseconds = (kAttackerAnswerGuardSeconds + 30) * 1000;
constexpr int kAnyStatus = -2;

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::string manyMembers(size_t count) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

// The envelopes the attacker sends, by case name.
std::string attackEnvelope(const std::string& kind) {
    const std::string object = manyMembers(kMembers);
    if (kind == "content") {
        return "{\"resource\":\"/qvo/v1/service/log\",\"actionType\":3,\"content\":" + object + "}";
    }
    if (kind == "envelope") {
        return "{\"resource\":\"/qvo/v1/service\",\"actionType\":1," + object.substr(1);
    }
    // "duplicate": the first member named again at the very end.
    return "{\"resource\":\"/qvo/v1/service/log\",\"actionType\":3,\"content\":" +
           object.substr(0, object.size() - 1) + ",\"k0\":0}}";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The attacker: sends its whole body, waits for the answer and writes its status to
// `<folder>/answered`.
TARNBY_EXECED_CHILD(StallTheServiceAsAnotherUser) {
    const std::string& socketPath = arguments.at(0);
    const std::string& folder = arguments.at(1);
    ZT::test::RawFrameClient client(socketPath);
    const std::string frame =
        ZT::test::RawFrameClient::frame(ZT::kIpcKindPlain, 0, attackEnvelope(arguments.at(2)));
    if (!client.connected() || !client.write(frame)) {
        return 2;
    }
    const timeval guard{kAttackerAnswerGuardSeconds, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    kx_ipc_hdr_s header{};
    std::string body;
    const bool answered = client.readReply(header, body);
    std::ofstream(folder + "/answered") << (answered ? static_cast<int>(header.status) : -1);
    return answered ? 0 : 3;
}

TEST(ServiceStall, AnotherUsersHugeObjectDoesNotHoldUpRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the attacker runs as another user, which needs root (as CI runs)";
    }
    // The service holds the attacker's requests, and only the attacker's, before their parse.
    const std::string holds = ZT::test::TestRoot::makeFolder("holds");
    const std::string hold =
        holds + "/" + ZT::DomainSocketServer::kParseHoldPointPrefix + std::to_string(kAttacker);
    const std::string held = hold + ZT::HoldPoint::kHeldSuffix;
    ASSERT_EQ(::setenv(ZT::HoldPoint::kFolderVariable, holds.c_str(), 1), 0);
    ServiceProcess service(TARNBY_SERVICE_PROGRAM, {"--noservice"});
    const bool started = service.start();
    ::unsetenv(ZT::HoldPoint::kFolderVariable);
    ASSERT_TRUE(started);
    const std::string socketPath = ZT::ServiceSocketPath();
    ASSERT_TRUE(service.waitForSocket(socketPath)) << service.output();
    ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);

    const struct {
        const char* kind;
        int attackerStatus;  // what the attacker's request is answered; kAnyStatus: answered
    } cases[] = {
        {"content", kAnyStatus},  // whatever the log resource makes of a line of no known member
        {"envelope", 0},          // the members beside the envelope's are ignored
        {"duplicate", 400},       // a name given twice is no object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string folder = ZT::test::TestRoot::path() + "/attack-" + c.kind;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), kAttacker, kAttacker), 0);
        std::ofstream(hold).close();

        std::future<int> attacker = std::async(std::launch::async, [&] {
            return ZT::test::RunExecedChild(
                "StallTheServiceAsAnotherUser", {socketPath, folder, c.kind},
                static_cast<int>(kAttacker), kAttackerGuardMilliseconds);
        });
        // The whole body is with the service, and the thread that is to parse it is held.
        const bool attackerHeld = ZT::test::Eventually(
            [&] {
                return exists(held) ||
                       attacker.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            kHangGuard);
        if (!attackerHeld || !exists(held)) {
            ::unlink(hold.c_str());
            FAIL() << "the attacker's request never reached its parse: "
                   << (attackerHeld ? attacker.get() : -1) << "\n"
                   << service.output();
        }

        // Root is answered while the attacker's request is still held; a service that parsed
        // on the thread serving root's socket would not answer until the hold ends.
        const ZT::test::ServiceReply info =
            ZT::test::SendServiceRequest(socketPath, "/qvo/v1/service", ZT::eServerRequestGet);
        EXPECT_TRUE(info.received) << "root was not answered while the attacker's parse was held";
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.body.find("appVersion"), std::string::npos) << info.body;
        EXPECT_TRUE(exists(held));
        EXPECT_FALSE(exists(folder + "/answered"));

        // Let go, the attacker's request is parsed and answered in its turn.
        ASSERT_EQ(::unlink(hold.c_str()), 0);
        EXPECT_EQ(attacker.get(), 0);
        int attackerStatus = -1;
        std::istringstream(readFile(folder + "/answered")) >> attackerStatus;
        if (c.attackerStatus == kAnyStatus) {
            EXPECT_GE(attackerStatus, 0);
        } else {
            EXPECT_EQ(attackerStatus, c.attackerStatus);
        }
    }
    EXPECT_TRUE(service.isRunning());
}

}  // namespace service_stall_test
