#pragma once

#include <string>

namespace ZT {

// The process-wide analytics settings. The service host fills them during its start-up, before
// the analytics controller exists; tests point them at their own store and collector. Read and
// replaced whole, so any thread may take a copy.
struct AnalyticsSettings {
    // The collectors that take the uploads (each followed by "/telem"). Only https, or plain
    // http to a loopback address.
    static constexpr const char* kDefaultProductionCollectorUrl = "https://mats.veltro.com";
    static constexpr const char* kDefaultDevelopmentCollectorUrl = "https://mats-dev.veltro.com";

    // True when the endpoint configuration's variation is "production": uploads then go to the
    // production collector.
    bool production = false;
    // The analytics store file.
    std::string databasePath;
    std::string productionCollectorUrl = kDefaultProductionCollectorUrl;
    std::string developmentCollectorUrl = kDefaultDevelopmentCollectorUrl;

    static AnalyticsSettings get();
    static void set(const AnalyticsSettings& settings);
};

}  // namespace ZT
