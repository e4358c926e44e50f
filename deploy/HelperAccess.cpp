/*
 * Decides whether a process connected to the helper may use an operation or command word. A fixed
 * table pairs each word with who may use it and which grant can stand in for an administrator.
 * Allows lets privileged peers through first, then looks the word up and applies its rule, turning
 * to holdsGrant where being the owner or an ordinary user is not enough. RefusalFor reads the same
 * table to word the refusal but decides nothing itself.
 */
#include "deploy/HelperAccess.h"

#include <unistd.h>

#include "deploy/protocol/StagehandCommands.h"
#include "deploy/protocol/StagehandProtocol.h"
#include "platform/privileged/PrivilegedHelper.h"

namespace ZT {

// A rule's grant must be a string, never null, because holdsGrant and RefusalFor build a
// std::string from it. An administrator rule with an empty grant can be met only by a privileged
// peer.
const std::vector<HelperAccess::Rule>& HelperAccess::Rules() {
    using W = Who;
    constexpr Bound kRun = Bound::kOneRunForEveryone;
    constexpr Bound kAnswer = Bound::kAnswerOnly;
    // Built on the first call and kept until the program ends, so the pointers Find returns into
    // it stay valid.
    static const std::vector<Rule> rules = {
        // The operations of the protocol.
        {StagehandProtocol::kRunCommand, W::kAnyone, "", kRun},  // each word has its own rule
        {StagehandProtocol::kGetProgressMessage, W::kAnyone, "", kAnswer},
        {StagehandProtocol::kCancelCommand, W::kOwner, "", kAnswer},  // the run's user
        // The "command=" forms.
        {StagehandCommands::RunQv1::kWord, W::kAdministrator, PrivilegedActGrant::kResetDatabase,
         kRun},
        {StagehandCommands::Uninstall::kWord, W::kOwner, PrivilegedActGrant::kUninstall, kRun},
        // The deploy language: what the legitimate clients send. Packages must prove genuine.
        {"file=", W::kAnyone, "", kRun},
        {"dir=", W::kAnyone, "", kRun},
        {"skip=", W::kAnyone, "", kRun},
        {"list=", W::kAnyone, "", kRun},
        {"log=", W::kAnyone, "", kRun},
        {"loglevel=", W::kAnyone, "", kRun},
        {"--verbose", W::kAnyone, "", kRun},
        {"--version", W::kAnyone, "", kRun},
        {"--about", W::kAnyone, "", kRun},
        {"--installing-via-zta", W::kAnyone, "", kRun},
        {"--skipVeltroAppGui", W::kAnyone, "", kRun},
        {"--error", W::kAnyone, "", kRun},
        {StagehandCommands::Repair::kKey, W::kAdministrator, PrivilegedActGrant::kRepairService,
         kRun},
        // Without the service's version check an older release would replace a newer one.
        {"--notesselcalls", W::kAdministrator, kInstallerGrant, kRun},
        // Words that act on what the caller names: root's alone.
        {"rollback=", W::kAdministrator, "", kRun},
        {"manifest=", W::kAdministrator, "", kRun},
        {"uninstall=", W::kAdministrator, "", kRun},
        {"fetchinstall=", W::kAdministrator, "", kRun},
        {"downloaddir=", W::kAdministrator, "", kRun},
        {"version=", W::kAdministrator, "", kRun},
        {"taskid=", W::kAdministrator, "", kRun},
        {"eventstreamid=", W::kAdministrator, "", kRun},
        {"update=", W::kAdministrator, "", kRun},
        {"tesseldata=", W::kAdministrator, "", kRun},
        {"registersuite=", W::kAdministrator, "", kRun},
        {"--legacyuninstall", W::kAdministrator, "", kRun},
    };
    return rules;
}

// The comparison is exact, so a key must come with its "=" and without its value: "file=" finds a
// rule, "file=/tmp/a" finds none.
const HelperAccess::Rule* HelperAccess::Find(const std::string& word) {
    for (const Rule& rule : Rules()) {
        if (word == rule.word) {
            return &rule;
        }
    }
    return nullptr;
}

bool HelperAccess::IsPrivileged(const SocketPeer& peer) {
    return peer.uid == 0 || peer.uid == ::geteuid();
}

namespace {

// Whether the process holds the grant the rule names (an act's grant is used up).
bool holdsGrant(const HelperAccess::Rule& rule, const SocketPeer& peer, const std::string& label) {
    // Copied into a std::string so that the comparisons below look at the text and not at pointer
    // addresses.
    const std::string grant = rule.grant;
    if (grant.empty()) {
        return false;
    }
    if (grant == HelperAccess::kInstallerGrant) {
        // The recorded installer must be the very process now asking. Pids get reused, so the
        // start time must agree as well, and the uid must match both the live process and the
        // socket's peer.
        PrivilegedClientGrant admitted;
        PrivilegedClientGrant asking;
        return PrivilegedClientGrant::Read(label, admitted) &&
               PrivilegedClientGrant::Describe(peer.pid, asking) && asking.pid == admitted.pid &&
               asking.startTime == admitted.startTime && asking.uid == admitted.uid &&
               admitted.uid == peer.uid;
    }
    return PrivilegedActGrant::Take(label, grant, peer.pid, peer.uid);
}

}  // namespace

bool HelperAccess::Allows(const std::string& word, const SocketPeer& peer,
                          const std::string& label, int64_t owner) {
    // Comes before the lookup, so a privileged peer may use words that have no rule and spends no
    // grant.
    if (IsPrivileged(peer)) {
        return true;
    }
    const Rule* rule = Find(word);
    if (rule == nullptr) {
        return false;
    }
    switch (rule->who) {
        case Who::kAnyone:
            return true;
        case Who::kOwner:
            // The sign test keeps -1 from being cast to 4294967295 and compared as a real uid.
            // With owner 501 and peer uid 501 the first half is true and no grant is taken;
            // otherwise a grant decides.
            return (owner >= 0 && static_cast<uint32_t>(owner) == peer.uid) ||
                   holdsGrant(*rule, peer, label);
        case Who::kAdministrator:
            return holdsGrant(*rule, peer, label);
    }
    return false;
}

std::string HelperAccess::RefusalFor(const std::string& word) {
    const Rule* rule = Find(word);
    // A word without a rule is treated like one with an empty grant and gets the general text at
    // the end, which quotes the word.
    const std::string grant = rule != nullptr ? rule->grant : "";
    if (grant == PrivilegedActGrant::kResetDatabase) {
        return "only an administrator can reset the product database";
    }
    if (grant == PrivilegedActGrant::kRepairService) {
        return "only an administrator can repair the service";
    }
    if (grant == PrivilegedActGrant::kUninstall) {
        return "only an administrator or the user who installed it can uninstall this product";
    }
    if (grant == kInstallerGrant) {
        return "only an administrator can deploy without the service's version check";
    }
    return "only an administrator can use '" + word + "'";
}

}  // namespace ZT
