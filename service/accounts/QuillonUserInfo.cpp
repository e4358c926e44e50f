/*
 * Parses the identity service's user reply, a JSON array, and fills the profile from its first
 * element.
 */
#include "service/accounts/QuillonUserInfo.h"

#include <sstream>

#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"

namespace ZT {

bool QuillonUserInfo::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String, std::string>("Person_firstName", firstName, object);
    GetJsonType<json::String, std::string>("Person_lastName", lastName, object);
    GetJsonType<json::String, std::string>("EmailAddress_value", email, object);
    GetJsonType<json::String, std::string>("Profile_id", id, object);
    return true;
}

QuillonUserInfo::Reply QuillonUserInfo::readReply(const std::string& body, QuillonUserInfo& info) {
    // Resetting first keeps an earlier user's fields from surviving a reply that is empty,
    // unreadable or short of a member.
    info = QuillonUserInfo();
    json::Array array;
    try {
        std::istringstream in(body);
        json::Reader::Read(array, in);
    } catch (const std::exception&) {
        return Reply::Unreadable;
    }
    if (array.Empty()) {
        return Reply::Empty;
    }
    // Null when the first element is not an object: "[5]" is Unreadable, while "[{}]" counts as a
    // Profile with empty fields.
    const json::Object* first = json_lookup::elementAs<json::Object>(*array.Begin());
    if (first == nullptr) {
        return Reply::Unreadable;
    }
    info.initWithJsonObject(*first);
    return Reply::Profile;
}

}  // namespace ZT
