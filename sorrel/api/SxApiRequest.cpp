/*
 * Turns a page's request into a bridge message. The action picks the method, the override or the
 * URL gives the path, and the content becomes the data, read as JSON where possible. Tags come
 * from one process-wide counter and are made only when first asked for, which toSxApiMessage
 * itself does.
 */
#include "sorrel/api/SxApiRequest.h"

#include <cstdint>
#include <mutex>

#include "foundation/json/Reader.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxBridgeBase.h"

namespace SX_2_3 {

namespace {

std::mutex& tagMutex() {
    static std::mutex* mutex = new std::mutex();  // never destroyed: tags may be asked at exit
    return *mutex;
}

uint64_t nextTagNumber() {
    static uint64_t counter = 0;
    std::lock_guard<std::mutex> lock(tagMutex());
    // Incremented before use, so the first tag is "tag_1".
    return ++counter;
}

const char* methodForAction(ZT::_zt_server_request_methods action) {
    switch (action) {
        case ZT::eServerRequestDelete:
            return "DELETE";
        case ZT::eServerRequestPost:
            return "POST";
        case ZT::eServerRequestUpdate:
            return "PUT";
        // The fallback is GET here, while the root's reverse mapping falls back to POST.
        default:
            return "GET";
    }
}

}  // namespace

SxApiRequest::SxApiRequest(ZT::_zt_server_request_methods action, const std::string& targetId,
                           const std::string& pathOverride, ReqType type)
    : ZT::ServerRequest(action), _targetId(targetId), _pathOverride(pathOverride), _type(type) {}

SxApiRequest::~SxApiRequest() = default;

std::string SxApiRequest::getRequestPath() const {
    // Returned verbatim: a query in the URL is not added to an override.
    if (!_pathOverride.empty()) {
        return _pathOverride;
    }
    ZT::Url url = getUrl();  // the getters fill a cache: ask a copy
    std::string path;
    std::string query;
    url.getPath(path);
    url.getQueryString(query);
    if (!query.empty()) {
        path += "?" + query;
    }
    return path;
}

std::string SxApiRequest::getTag() {
    if (_tag.empty()) {
        _tag = kTagPrefix + std::to_string(nextTagNumber());
    }
    return _tag;
}

RefPtr<SxApiMessage> SxApiRequest::toSxApiMessage() {
    try {
        RefPtr<SxApiMessage> message(new SxApiMessage(methodForAction(getAction())));
        message->setPath(getRequestPath());
        const std::string& content = getContent();
        if (!content.empty()) {
            json::UnknownElement data;
            // Content that is not JSON is sent as a string: {"a": 1} becomes an object, while
            // hello becomes "hello".
            try {
                json::Reader::Read(data, content);
            } catch (const json::Exception&) {
                data = json::String(content);
            }
            message->setDataElement(data);
        }
        message->setTag(getTag());
        message->setResponsePath(SxBridgeBase::GetRequestResponsePath());
        return message;
    } catch (...) {
        return RefPtr<SxApiMessage>();
    }
}

}  // namespace SX_2_3
