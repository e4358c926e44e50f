#pragma once

#include <string>

#include "foundation/json/Deserializable.h"

namespace ZT {

// The identity service's profile of a user, the first element of the "/graph/me()" reply.
class QuillonUserInfo : public Deserializable {
  public:
    enum class Reply {
        Profile,     // an array whose first element is an object
        Empty,       // "[]"
        Unreadable,  // anything else
    };

    // Each field from its JSON string member; absent or of another kind leaves it empty.
    bool initWithJsonObject(const json::Object& object) override;
    // Reads the reply body into `info` (left empty unless a profile was read).
    static Reply readReply(const std::string& body, QuillonUserInfo& info);

    // First name, one blank, last name: the blank is there even when both are empty.
    std::string fullName() const { return firstName + " " + lastName; }

    std::string firstName;
    std::string lastName;
    std::string email;
    std::string id;
};

}  // namespace ZT
