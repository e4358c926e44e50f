#pragma once

namespace ZTL {

// What the caller of an account refresh asks of it; copied into every step.
struct RefreshUserAccountOptions {
    // A failed refresh announces nothing ("tessel.accounts.skipped", ".refresh_error").
    bool suppressEvents = false;
};

}  // namespace ZTL
