#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/LocalSocket.h"

namespace ZT {

// Who may ask the privileged helper for what: one rule for each operation of its protocol and
// each word of its command lines (the deploy language's keys and options, the "command=" forms).
// The helper consults this table alone, and a test fails on any operation or word without a rule,
// so nothing can be added to the helper without saying who may use it.
//
// An administrator is root, the helper's own user, or a process that an administrator granted
// the rule's act through the bless program (PrivilegedActGrant, used up by the one request); for
// the deploy option that skips the service's version check, the installer the administrator
// admitted (PrivilegedClientGrant). An owner is the user who started the thing the word acts on
// (the run to cancel, the product to uninstall), or an administrator.
class HelperAccess {
  public:
    enum class Who { kAnyone, kOwner, kAdministrator };
    // What one request may hold up: the helper runs one command at a time for everyone (any
    // other is answered 400 at once), so no user can queue work; reads take no run.
    enum class Bound { kOneRunForEveryone, kAnswerOnly };

    // The grant that stands in for an administrator on the installer's option.
    static constexpr const char* kInstallerGrant = "installer";

    struct Rule {
        const char* word;  // an operation, a "key=", an "--option" or a "command=<name>"
        Who who;
        const char* grant;  // the act a grant may stand in for (empty: root and the helper only)
        Bound bound;
    };

    static const std::vector<Rule>& Rules();
    // Null for a word without a rule: such a word is refused to everyone but administrators.
    static const Rule* Find(const std::string& word);

    // Root or the helper's own user.
    static bool IsPrivileged(const SocketPeer& peer);
    // Whether the peer may use the word: privileged, or allowed by its rule. A grant found for
    // the word's act is used up. `label` names the helper's grants; `owner` is the user of the
    // object acted on (ignored for rules of anyone or administrators; -1 for none known).
    static bool Allows(const std::string& word, const SocketPeer& peer, const std::string& label,
                       int64_t owner = -1);

    // What the refusal says for an act of administrators.
    static std::string RefusalFor(const std::string& word);
};

}  // namespace ZT
