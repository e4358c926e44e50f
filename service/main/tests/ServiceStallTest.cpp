// Another user's huge request does not stall the service for root: the bodies that once took the
// service tens of seconds (one object of very many members, in the content or in the envelope,
// or naming a member twice at its end) are parsed on a worker while root's "service info" is
// answered at once, and the attacker gets an answer of its own. The attacker runs as another
// user in a process of its own against the real service program, so this needs root (as CI
// runs it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "messaging/DSHeaderDecoder.h"
#include "messaging/ServiceSocket.h"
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
// Root's request, sent while the attacker's body is being parsed. Generous for a loaded machine
// and a sanitizer build; a service that parses on the thread that serves root misses it.
constexpr auto kRootAnswerWithin = 3000ms;
constexpr int kAnyStatus = -2;

// CLOCK_MONOTONIC in nanoseconds: one clock for the test and its child process.
int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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

// The attacker: sends its whole body, marks the moment in `<folder>/sent`, waits for the
// answer and writes its status and the moment it came to `<folder>/answered`.
TARNBY_EXECED_CHILD(StallTheServiceAsAnotherUser) {
    const std::string& socketPath = arguments.at(0);
    const std::string& folder = arguments.at(1);
    ZT::test::RawFrameClient client(socketPath);
    const std::string frame =
        ZT::test::RawFrameClient::frame(ZT::kIpcKindPlain, 0, attackEnvelope(arguments.at(2)));
    if (!client.connected() || !client.write(frame)) {
        return 2;
    }
    std::ofstream(folder + "/sent") << monotonicNow();
    kx_ipc_hdr_s header{};
    std::string body;
    const bool answered = client.readReply(header, body);
    std::ofstream(folder + "/answered")
        << (answered ? static_cast<int>(header.status) : -1) << " " << monotonicNow();
    return answered ? 0 : 3;
}

TEST(ServiceStall, AnotherUsersHugeObjectDoesNotHoldUpRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the attacker runs as another user, which needs root (as CI runs)";
    }
    ServiceProcess service(TARNBY_SERVICE_PROGRAM, {"--noservice"});
    ASSERT_TRUE(service.start());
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

        std::future<int> attacker = std::async(std::launch::async, [&] {
            return ZT::test::RunExecedChild("StallTheServiceAsAnotherUser",
                                            {socketPath, folder, c.kind},
                                            static_cast<int>(kAttacker));
        });
        // The whole body is with the service once the attacker's write has returned.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (::access((folder + "/sent").c_str(), F_OK) != 0 &&
               attacker.wait_for(10ms) != std::future_status::ready) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
        ASSERT_EQ(::access((folder + "/sent").c_str(), F_OK), 0) << "the attacker could not send";

        const int64_t asked = monotonicNow();
        const ZT::test::ServiceReply info =
            ZT::test::SendServiceRequest(socketPath, "/qvo/v1/service", ZT::eServerRequestGet);
        const int64_t rootAnswered = monotonicNow();
        EXPECT_TRUE(info.received);
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.body.find("appVersion"), std::string::npos) << info.body;
        EXPECT_LT(rootAnswered - asked,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(kRootAnswerWithin).count());

        EXPECT_EQ(attacker.get(), 0);
        std::istringstream answered(readFile(folder + "/answered"));
        int attackerStatus = -1;
        int64_t attackerAnswered = 0;
        answered >> attackerStatus >> attackerAnswered;
        if (c.attackerStatus == kAnyStatus) {
            EXPECT_GE(attackerStatus, 0);
        } else {
            EXPECT_EQ(attackerStatus, c.attackerStatus);
        }
        // Root was not queued behind the attacker's parse.
        EXPECT_LT(rootAnswered, attackerAnswered);
    }
    EXPECT_TRUE(service.isRunning());
}

}  // namespace service_stall_test
