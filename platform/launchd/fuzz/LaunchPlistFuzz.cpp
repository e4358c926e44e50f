/*
 * Runs the launch list parser on arbitrary bytes, zeros included; its verdict is ignored, only
 * crashes count.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/launchd/LaunchJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZT::LaunchJob job;
    std::string error;
    ZT::LaunchPlist::Parse(std::string(reinterpret_cast<const char*>(data), size), job, error);
    return 0;
}
