#pragma once

namespace ZTL {

// What the caller of an account refresh asks of it; copied into every step.
struct RefreshUserAccountOptions {
    // A failed refresh announces nothing ("tessel.accounts.skipped", ".refresh_error").
    bool suppressEvents = false;
    // A refresh that is skipped (the account kept as it was) fails instead of resolving with the
    // old account, for a client that asked for this refresh and must not hear it succeeded.
    bool failWhenSkipped = false;
};

}  // namespace ZTL
