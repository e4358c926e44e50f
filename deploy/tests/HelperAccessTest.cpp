// Who may ask the privileged helper for what: every word it takes has a rule, and the rules hold
// for a peer of another user, with and without an administrator's grant.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "deploy/DeployCLI.h"
#include "deploy/DeployCommands.h"
#include "deploy/HelperAccess.h"
#include "deploy/protocol/StagehandCommands.h"
#include "deploy/protocol/StagehandProtocol.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "testing/Eventually.h"
#include "testing/TestRoot.h"

namespace {
namespace helper_access {

using ZT::HelperAccess;
using ZT::PrivilegedActGrant;

constexpr uint32_t kNobody = 65534;
constexpr const char* kLabel = ZT::StagehandProtocol::kServiceName;

TEST(HelperAccessTest, EveryOperationAndEveryWordTheHelperTakesHasARule) {
    std::vector<std::string> words = {ZT::StagehandProtocol::kRunCommand,
                                      ZT::StagehandProtocol::kGetProgressMessage,
                                      ZT::StagehandProtocol::kCancelCommand,
                                      ZT::StagehandCommands::RunQv1::kWord,
                                      ZT::StagehandCommands::Uninstall::kWord};
    for (const auto* list : {&ZT::DeployCLI::AcceptedKeys(), &ZT::DeployCLI::AcceptedOptions()}) {
        words.insert(words.end(), list->begin(), list->end());
    }
    for (const std::string& word : words) {
        EXPECT_NE(HelperAccess::Find(word), nullptr) << word << " has no access rule";
    }
    // The commands the helper's runner is built with, as it is built.
    const ZT::DeployCLI::Commands live = ZT::DeployCommands::Create();
    for (const auto& keyed : live.keyed) {
        EXPECT_NE(HelperAccess::Find(keyed.key), nullptr) << keyed.key << " has no access rule";
    }
}

// A process of another user that stays until killed; the grants name a running process.
class OtherUsersProcess {
  public:
    OtherUsersProcess() {
        _pid = ::fork();
        if (_pid == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
    }
    ~OtherUsersProcess() {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    ZT::SocketPeer peer() const { return {kNobody, kNobody, _pid}; }
    // Until the child has changed its user it is root's.
    bool ready() const {
        return ZT::test::Eventually([this] {
            ZT::PrivilegedClientGrant described;
            return ZT::PrivilegedClientGrant::Describe(_pid, described) &&
                   described.uid == kNobody;
        });
    }

  private:
    pid_t _pid = -1;
};

TEST(HelperAccessTest, AnotherUserGetsWhatItsRuleAllowsAndAGrantServesOneAct) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: grants are root's, and the peer is another user's process";
    }
    OtherUsersProcess other;
    ASSERT_TRUE(other.ready());
    const ZT::SocketPeer peer = other.peer();
    const struct {
        const char* word;
        int64_t owner;
        bool allowed;
    } cases[] = {
        {"dir=", -1, true},
        {"list=", -1, true},
        {"--notesselcalls", -1, false},
        {"repair=", -1, false},
        {"rollback=", -1, false},
        {"command=runqv1", -1, false},
        {"command=uninstall", -1, false},
        {"command=uninstall", 0, false},
        {"command=uninstall", kNobody, true},
        {"cancelCommand", 0, false},
        {"cancelCommand", kNobody, true},
        {"--a-word-with-no-rule", -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HelperAccess::Allows(c.word, peer, kLabel, c.owner), c.allowed)
            << c.word << " owner " << c.owner;
        EXPECT_TRUE(HelperAccess::Allows(c.word, {0, 0, ::getpid()}, kLabel, c.owner)) << c.word;
    }

    // An administrator's grant of the reset serves one request of that process, that act only.
    std::string error;
    ASSERT_TRUE(PrivilegedActGrant::Write(kLabel, PrivilegedActGrant::kResetDatabase,
                                          peer.pid, error))
        << error;
    EXPECT_FALSE(HelperAccess::Allows("repair=", peer, kLabel));
    EXPECT_TRUE(HelperAccess::Allows("command=runqv1", peer, kLabel));
    EXPECT_FALSE(HelperAccess::Allows("command=runqv1", peer, kLabel));
    // Another process of the same user does not hold it, nor take it from the one it names.
    ASSERT_TRUE(PrivilegedActGrant::Write(kLabel, PrivilegedActGrant::kUninstall, peer.pid, error));
    OtherUsersProcess sibling;
    ASSERT_TRUE(sibling.ready());
    EXPECT_FALSE(HelperAccess::Allows("command=uninstall", sibling.peer(), kLabel, 0));
    EXPECT_TRUE(HelperAccess::Allows("command=uninstall", peer, kLabel, 0));
    EXPECT_FALSE(HelperAccess::Allows("command=uninstall", peer, kLabel, 0));  // used up
}

}  // namespace helper_access
}  // namespace
