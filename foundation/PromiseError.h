#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ZT {

// Why a promise was rejected. The service puts an HTTP response body into context and the HTTP
// status into code.
struct PromiseError {
    static constexpr const char* kGeneralKey = "promise.err.general";
    static constexpr const char* kRuntimeErrorKey = "std.runtime.error";

    PromiseError();
    PromiseError(const std::string& message);  // NOLINT: a message is an error
    PromiseError(const char* message);         // NOLINT
    explicit PromiseError(const std::runtime_error& error);

    // An error named by its key; the message says so until the caller sets a better one.
    static PromiseError fromKey(const std::string& key);

    std::string message;
    std::string key;
    std::string context;
    int32_t code;
};

}  // namespace ZT
