#include "service/resources/ProductRequestReaders.h"

#include <cctype>
#include <map>
#include <stdexcept>

#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/TesselProductData.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselClientSession.h"

namespace ZT {
namespace {

constexpr const char* kTrue = "true";

// A detail value turns detail off when it starts with 'f' in either case; empty keeps it.
bool detailTurnedOff(const std::string& value) {
    return !value.empty() && std::tolower(static_cast<unsigned char>(value[0])) == 'f';
}

std::string stringMember(const json::Object& body, const char* name, bool* present = nullptr) {
    std::string value;
    const bool found = GetJsonType<json::String>(name, value, body);
    if (present != nullptr) {
        *present = found;
    }
    return value;
}

}  // namespace

ProductListOptions ReadProductListOptions(const ServerRequest& request) {
    ProductListOptions options;
    std::map<std::string, std::string> query;
    Url url(request.getUrl());
    if (url.getQueryParams(query, true) != 0) {
        const auto detail = query.find("detail");
        if (detail != query.end() && detailTurnedOff(detail->second)) {
            options.detail = false;
        }
        const auto filter = query.find("filter");
        options.installedOnly = filter != query.end() && filter->second == "installed";
    }
    json::Object body;
    if (request.getJsonContent(body)) {
        if (options.detail && detailTurnedOff(stringMember(body, "detail"))) {
            options.detail = false;
        }
        if (!options.installedOnly) {
            options.installedOnly = stringMember(body, "filter") == "installed";
        }
    }
    return options;
}

void ReadProductFromBody(const json::Object& body, TesselProductData& product) {
    bool read = false;
    try {
        read = product.initWithJsonObject(body);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read) {
        throw std::runtime_error(kCouldNotParseProduct);
    }
}

bool ReadOptionalProduct(const ServerRequest& request, TesselProductData& product) {
    try {
        json::Object body;
        if (request.getJsonContent(body)) {
            ReadProductFromBody(body, product);
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> ReadInstalledFilePaths(const json::Object& body) {
    std::vector<std::string> paths;
    const json::Object::const_iterator member = body.Find("installed_file_paths");
    if (member == body.End()) {
        return paths;
    }
    const json::Array* array = json_lookup::elementAs<json::Array>(member->element);
    if (array == nullptr) {
        return paths;
    }
    for (json::Array::const_iterator element = array->Begin(); element != array->End();
         ++element) {
        std::string path;
        GetJsonType<json::String>(path, *element);
        paths.push_back(path);
    }
    return paths;
}

bool IsAcceptableInstalledFilePath(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        if (component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

ReleaseQueryMembers ReadReleaseQueryMembers(const json::Object& body) {
    ReleaseQueryMembers members;
    members.packageIdentifier = stringMember(body, "package_identifier");
    members.identifier = stringMember(body, "identifier");
    members.version = stringMember(body, "version");
    members.platform = stringMember(body, "platform");
    members.packageUUID = stringMember(body, "packageUUID", &members.hasPackageUUID);
    TesselClientSession session;
    try {
        session.initWithJsonObject(body);  // only "username" counts; a partial read is kept
    } catch (const std::exception&) {
    }
    members.username = session.username;
    return members;
}

bool ReadCancelTaskIds(const json::Object& body, std::set<int64_t>& ids) {
    std::set<int64_t> read;
    int64_t id = 0;
    if (GetJsonType<json::Number>("taskId", id, body)) {
        read.insert(id);
    }
    const json::Object::const_iterator member = body.Find("taskIds");
    const json::Array* array =
        member != body.End() ? json_lookup::elementAs<json::Array>(member->element) : nullptr;
    if (array != nullptr) {
        if (array->Size() > kMaxCancelTaskIds) {
            return false;
        }
        for (json::Array::const_iterator element = array->Begin(); element != array->End();
             ++element) {
            if (json_lookup::elementAs<json::Number>(*element) == nullptr) {
                read.insert(0);
            } else if (GetJsonType<json::Number>(id, *element)) {
                read.insert(id);
            }
        }
    }
    ids.insert(read.begin(), read.end());
    return true;
}

DownloadMembers ReadDownloadMembers(const json::Object& body) {
    DownloadMembers members;
    TesselClientSession session;
    members.sessionRead = session.initWithJsonObject(body);
    if (!members.sessionRead) {
        return members;
    }
    members.username = session.username;
    members.packageIdentifier = stringMember(body, "package_identifier");
    bool hasCriteria = false;
    const std::string criteria = stringMember(body, "version_criteria", &hasCriteria);
    if (hasCriteria) {
        members.criteria = VersionCriteria(criteria);
    }
    members.platform = stringMember(body, "platform");
    GetJsonType<json::Number>("eventStreamRequestId", members.eventStreamRequestId, body);
    return members;
}

bool ResolveMachineUser(const RequestPeer& peer, const std::string& named, std::string& user) {
    if (named.empty()) {
        user = peer.getUserName();
        return true;
    }
    if (!peer.mayActFor(named)) {
        return false;
    }
    user = named;
    return true;
}

IdentifierQuery ReadIdentifierQuery(const Url& url) {
    IdentifierQuery query;
    std::map<std::string, std::string> params;
    Url copy(url);
    if (copy.getQueryParams(params, true) == 0) {
        return query;
    }
    query.synthesize = params.count("synthesize") != 0 && params["synthesize"] == kTrue;
    const auto version = params.find("version");
    if (version == params.end() || version->second.empty()) {
        return query;
    }
    query.criteria = VersionCriteria(version->second);
    const bool alwaysExact = params.count("alwaysExact") != 0 && params["alwaysExact"] == kTrue;
    if (query.criteria.isExactMatch() && !alwaysExact) {
        query.exactVersion = version->second;
        query.criteria.convertExactMatchToRange();
    }
    return query;
}

}  // namespace ZT
