#include "messaging/DSServerRequest.h"

#include <cmath>
#include <limits>

#include "foundation/json/CajunTypeResolver.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace ZT {

namespace {
const char kResourceKey[] = "resource";
const char kActionKey[] = "actionType";
const char kContentKey[] = "content";
}  // namespace

bool ReadRequestEnvelope(const std::string& text, const std::string& baseUrl,
                         bool nonObjectContentIsEmpty, ServerRequest& request) {
    try {
        json::Object envelope;
        json::Reader::Read(envelope, text);

        const json::Object& read = envelope;
        const auto content = read.Find(kContentKey);
        if (content != read.End()) {
            const bool isObject = CajunTypeResolver::of(content->element).isObject;
            if (!isObject && !nonObjectContentIsEmpty) {
                return false;
            }
            // Straight into a string: a stream and its locale cost more than writing the text.
            request.setContent(isObject ? json::Writer::ToString(content->element)
                                        : json::Writer::ToString(json::Object()));
        }

        std::string resource;
        const auto resourceMember = read.Find(kResourceKey);
        if (resourceMember != read.End() &&
            CajunTypeResolver::of(resourceMember->element).isString) {
            resource = static_cast<const json::String&>(resourceMember->element).Value();
        }
        int32_t action = eServerRequestGet;
        const auto actionMember = read.Find(kActionKey);
        if (actionMember != read.End() && CajunTypeResolver::of(actionMember->element).isNumber) {
            const double number = static_cast<const json::Number&>(actionMember->element).Value();
            // Only a value an integer can hold; anything else keeps the default.
            if (std::isfinite(number) && number >= std::numeric_limits<int32_t>::min() &&
                number <= std::numeric_limits<int32_t>::max()) {
                action = static_cast<int32_t>(number);
            }
        }
        request.setUrl(Url::CreateFromAbsoluteURL(baseUrl + resource));
        request.setAction(static_cast<_zt_server_request_methods>(action));
        return true;
    } catch (...) {
        return false;
    }
}

RefPtr<DSServerRequest> DSServerRequest::CreateFromMsg(const std::string& text,
                                                       const std::string& baseUrl) {
    RefPtr<DSServerRequest> request(new DSServerRequest(eServerRequestGet));
    if (!ReadRequestEnvelope(text, baseUrl, false, *request)) {
        return RefPtr<DSServerRequest>();
    }
    return request;
}

}  // namespace ZT
