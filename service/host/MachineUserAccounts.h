#pragma once

#include <string>

namespace ZTL {
class UserAccount;
}

namespace ZT {

// The account look-up of the accounts subsystem as the catalogue calls it: the accounts library
// registers its user controller here. While none is registered, the catalogue reads the account
// rows of the product database itself, the same way.
class MachineUserAccounts {
  public:
    virtual ~MachineUserAccounts() = default;
    // True with `account` filled when the machine user has an account row; false when none.
    // Throws std::runtime_error "More than one user account." when there are several. Called
    // on strand "kx.s.db".
    virtual bool findAccountForMachineUser(const std::string& machineUser,
                                           ZTL::UserAccount& account) = 0;
};

}  // namespace ZT
