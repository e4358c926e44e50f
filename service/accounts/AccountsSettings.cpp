/*
 * Keeps one process-wide copy of the sign-in settings behind a mutex; get and set each copy the
 * whole struct under the lock, so no reader sees half-replaced values.
 */
#include "service/accounts/AccountsSettings.h"

#include "foundation/Mutex.h"

namespace ZT {

namespace {

struct Shared {
    Mutex mutex{true};
    AccountsSettings settings;
};

Shared& shared() {
    static Shared* instance = new Shared();  // lives with the process
    return *instance;
}

}  // namespace

AccountsSettings AccountsSettings::get() {
    ScopedLock lock(shared().mutex);
    return shared().settings;
}

void AccountsSettings::set(const AccountsSettings& settings) {
    ScopedLock lock(shared().mutex);
    shared().settings = settings;
}

}  // namespace ZT
