/*
 * Defines an error that can be thrown as a standard exception and also sent as JSON, with a key
 * for programs and a message for people.
 */
#pragma once

#include <exception>
#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace ZT {

// The error of the user controller's account store: {"key", "msg", "context"}; what() is msg.
class UserException : public std::exception, public Serializable {
  public:
    static constexpr const char* kBadParamsKey = "err.user.bad-params";
    static constexpr const char* kWriteErrorKey = "err.user.write-error";

    UserException(const std::string& keyText, const std::string& message)
        : key(keyText), msg(message) {}

    // The pointer leads into msg and holds while this exception lives and msg is unchanged.
    const char* what() const noexcept override { return msg.c_str(); }
    bool populateJsonObject(json::Object& object) const override {
        object["key"] = json::String(key);
        object["msg"] = json::String(msg);
        object["context"] = context;
        return true;
    }
    // A full heap copy, context included, which passes to the caller.
    Serializable* clone() const override { return new UserException(*this); }

    std::string key;
    std::string msg;
    json::Object context;
};

}  // namespace ZT
