#pragma once

#include <cstdint>
#include <string>

namespace ZT {

// One analytics session as the store keeps it. productLocale and buildDescription are not
// stored: only the session-start event carries them.
struct AnalyticsSessionDetails {
    std::string sessionId;         // session_id: 36 upper-case characters with hyphens
    int64_t sessionStartTime = 0;  // session_start_time, seconds since 1970
    std::string userId;            // user_id
    std::string hostSignature;     // host_signature
    std::string productId;         // product_id
    std::string productLocale;
    std::string productBuildType;  // product_build_type
    std::string buildDescription;
    int64_t versionBug = 0;    // version_bug
    int64_t versionBuild = 0;  // version_build
    int64_t versionMajor = 0;  // version_major
    int64_t versionMinor = 0;  // version_minor
    int64_t machineRam = 0;    // machine_ram, MiB
    int64_t cpuCores = 0;      // cpu_cores
    int64_t cpuSpeed = 0;      // cpu_speed
    std::string cpuName;       // cpu_name
    std::string gpuName;       // gpu_name
    std::string machineId;     // machine_id
    std::string machineOsName;      // machine_os_name
    std::string machineOsLanguage;  // machine_os_language
};

// One stored event, without its parameters.
struct AnalyticsEventDetails {
    int64_t eventId = 0;         // event_id
    std::string eventName;       // event_name
    int64_t eventTimestamp = 0;  // event_timestamp, seconds since 1970
    std::string sessionId;       // session_id
};

}  // namespace ZT
