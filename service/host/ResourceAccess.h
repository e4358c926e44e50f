#pragma once

#include <string>
#include <vector>

namespace ZT {

// Who may use each node of the service's resource tree, and what bounds one user's use of it: one
// row per path, read by the tree's registration (TesselServer::setUpResourceHandlers), which puts
// the administrator's nodes behind the privileged check and refuses a node it finds no row for. A
// test walks the live tree and fails on any node without a row, so no resource can be added
// without saying who may use it.
//
// Anyone: any local user, each request for the peer's own user. Owner: any local user, and the
// resource changes only objects that peer's user made (tasks, listeners, sessions, accounts).
// Administrator: root or the service's own user; ToChange: reads are anyone's. The rows of nodes
// that a resource makes below itself state the rule that resource enforces on each request.
class ResourceAccess {
  public:
    enum class Who { kAnyone, kOwner, kAdministrator, kAdministratorToChange };

    struct Rule {
        const char* path;  // as the tree lists it, without the leading slash
        Who who;
        const char* bound;  // what holds one user's use of it in check
    };

    static const std::vector<Rule>& Rules();
    // The rule of the path ("/tessel/v1/session" or "tessel/v1/session"); null when none.
    static const Rule* Find(const std::string& path);
};

}  // namespace ZT
