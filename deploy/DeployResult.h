#pragma once

#include <cstdint>
#include <string>

#include "deploy/ZTDeploymentException.h"

namespace ZT {

// The status of a deploy step. A status is an error when, read as an unsigned 32-bit number, it
// is greater than 1 (so -1 is one).
using EResult = int32_t;
enum : EResult {
    kResult_ok = 0,         // nothing to do, or done without installing anything
    kResult_installed = 1,  // something was installed
    kResult_failed = -1,
    kResult_folderFailed = -2,  // creating a target folder failed
};

inline bool IsErrorResult(int32_t result) {
    return static_cast<uint32_t>(result) > 1;
}

// The outcome of a deploy step or command; {0, 11000, ""} is the neutral value.
struct DeployResult {
    EResult result = kResult_ok;
    ZTDeployCode code = kDeployCode_None;
    std::string message;
};

}  // namespace ZT
