/*
 * Turns a page address in the service's own scheme into two loadable URLs, one for the file in the
 * content folder and one for the local HTTP server. The POST handler unpacks the body, then
 * mapResource splits the input into page and query and builds both URLs from those parts. Bad
 * input leaves mapResource as an exception, which the POST handler turns into a status code.
 */
#include "service/resources/ResourceMapHandler.h"

#include <stdexcept>

#include "foundation/FileActionHelper.h"
#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {
constexpr int16_t kResourceMapNotFound = 404;
constexpr const char* kPageFile = "/index.html";
}  // namespace

bool ResourceMapResponse::populateJsonObject(json::Object& object) const {
    object["input"] = json::String(input);
    object["fileUrl"] = json::String(fileUrl);
    object["httpUrl"] = json::String(httpUrl);
    return true;
}

ResourceMapHandler::ResourceMapHandler(std::function<uint16_t()> httpPort,
                                       std::function<std::string()> htmlContentPath)
    : _httpPort(std::move(httpPort)), _htmlContentPath(std::move(htmlContentPath)) {}

ResourceMapResponse ResourceMapHandler::mapResource(const std::string& input) {
    if (input.empty()) {
        throw std::invalid_argument("Bad param");
    }
    const size_t question = input.find('?');
    const std::string query =
        question == std::string::npos ? std::string() : input.substr(question);
    const std::string address = LowerAscii(input.substr(0, question));
    const size_t scheme = address.find(kSchemePrefix);
    if (scheme == std::string::npos) {
        throw std::invalid_argument("Bad param");
    }
    const std::string page = address.substr(scheme + std::string(kSchemePrefix).size());

    ResourceMapResponse response;
    response.input = input;
    response.httpUrl =
        "http://localhost:" + std::to_string(_httpPort()) + "/content/" + page + kPageFile + query;
    std::string path = _htmlContentPath();
    FileActionHelper::AppendPathComponent(path, page);
    // The query is added after the path has become a URL, so its "?" is not taken as part of a
    // file name.
    response.fileUrl = Url::CreateFromFilePath(path).getUrlString() + kPageFile + query;
    return response;
}

int16_t ResourceMapHandler::handlePostRequest(const RefPtr<ServerRequest>& request) {
    json::Object body;
    if (!request->getJsonContent(body)) {
        return kResourceMapNotFound;
    }
    std::string input;
    if (!GetJsonType<json::String, std::string>("kxUrl", input, body)) {
        return kBadRequest;
    }
    // Without a writer the mapping is skipped, so even an input without the scheme returns 0 here.
    if (!request->getMessageWriter()) {
        return 0;
    }
    try {
        request->respond(mapResource(input));
    } catch (const std::invalid_argument&) {
        return kBadRequest;
    }
    return 0;
}

}  // namespace ZT
