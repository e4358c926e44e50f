#pragma once

namespace ZT {

// Puts the user controller behind the catalogue's account look-up (MachineUserAccounts in the
// process's interface store), so that products ask the accounts subsystem whether a machine user
// is signed in. Registering again keeps the first registration.
void RegisterUserControllerAccounts();

}  // namespace ZT
