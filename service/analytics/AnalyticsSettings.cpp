/*
 * Keeps the process's one copy of the analytics settings behind a mutex, copied in and out whole.
 */
#include "service/analytics/AnalyticsSettings.h"

#include "foundation/Mutex.h"

namespace ZT {

namespace {

struct SharedSettings {
    Mutex mutex;
    AnalyticsSettings settings;
};

SharedSettings& shared() {
    // Never deleted, so threads still running during static destruction can take the lock.
    static SharedSettings* instance = new SharedSettings();
    return *instance;
}

}  // namespace

AnalyticsSettings AnalyticsSettings::get() {
    SharedSettings& s = shared();
    ScopedLock lock(s.mutex);
    return s.settings;
}

void AnalyticsSettings::set(const AnalyticsSettings& settings) {
    SharedSettings& s = shared();
    ScopedLock lock(s.mutex);
    s.settings = settings;
}

}  // namespace ZT
