/*
 * Answers the account look-up by forwarding it to the process-wide UserController and handing the
 * result back as a ZTL::UserAccount.
 */
#include "service/accounts/UserControllerAccounts.h"

#include <string>

#include "foundation/InterfaceStore.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/UserController.h"
#include "service/host/MachineUserAccounts.h"

namespace ZT {

namespace {

class UserControllerAccounts : public MachineUserAccounts {
  public:
    // The controller's conditions apply here too: call it on the database strand, and expect its
    // exceptions to pass through. On false, account is unchanged.
    bool findAccountForMachineUser(const std::string& machineUser,
                                   ZTL::UserAccount& account) override {
        TesselUserAccount found;
        if (!UserController::getInstance().findAccountForMachineUser(machineUser, found)) {
            return false;
        }
        account = found;
        return true;
    }
};

}  // namespace

void RegisterUserControllerAccounts() {
    RegisterInterfaceLazy<MachineUserAccounts, UserControllerAccounts>(
        [] { return new UserControllerAccounts; });
}

}  // namespace ZT
