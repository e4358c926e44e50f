#pragma once

#include "foundation/AppPreferences.h"

namespace ZT {

// The service's preference set: the four files of the application preferences, system-wide,
// in "preferences" of the service's support folder.
class TesselAppPreferences : public AppPreferences {
  public:
    static constexpr const char* kPollingIntervalKey = "tessel.product.updates.polling-interval";
    // Storing anything under this key asks for the update check to be rescheduled.
    static constexpr const char* kPollingIntervalChangedKey =
        "kTesselClientPrefKey_ProductUpdatePollingInterval";
    static constexpr int kDefaultPollingIntervalSeconds = 1200;
    // A shorter period would keep the scheduler and the catalogue busy for nothing.
    static constexpr int kMinPollingIntervalSeconds = 60;
    // A stored interval of 0: no periodic check (an administrator chose to check by hand).
    static constexpr int kNoPeriodicCheck = 0;

    // The update frequencies a person chooses, named as the application's preference
    // "zta.updates.frequency" names them, with the period each gives the product update check.
    struct UpdateFrequency {
        const char* name;
        int seconds;
    };
    static constexpr UpdateFrequency kUpdateFrequencies[] = {
        {"manually", kNoPeriodicCheck},
        {"hourly", 3600},
        {"daily", 86400},
        {"weekly", 604800},
    };

    TesselAppPreferences(const RefPtr<AppStrings>& strings, bool programWide)
        : AppPreferences(strings, programWide) {}

    bool getHtmlRootDirectory(std::string& out, bool useDebug) override {
        return AppPreferences::getHtmlRootDirectory(out, useDebug);
    }
};

}  // namespace ZT
