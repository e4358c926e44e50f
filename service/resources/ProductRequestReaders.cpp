/*
 * Converts the URLs and JSON bodies of product requests into plain option and member structures.
 * List options are read through ListOptionsBody, an event handler driven by the JSON parser, while
 * the other body readers work on a parsed json::Object. Failure is reported differently by reader:
 * some return false, ReadProductFromBody throws, and others leave defaults for what is absent.
 * ResolveMachineUser and IsAcceptableInstalledFilePath decide whether a value that a client named
 * may be used.
 */
#include "service/resources/ProductRequestReaders.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/JsonParse.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/TesselProductData.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselClientSession.h"

namespace ZT {
namespace {

constexpr const char* kTrue = "true";

// A detail value turns detail off when it starts with 'f' in either case; empty keeps it.
bool detailTurnedOff(const std::string& value) {
    // "false" and "F" turn detail off, while "no" and "0" leave it on. The cast is needed because
    // tolower is undefined for negative char values.
    return !value.empty() && std::tolower(static_cast<unsigned char>(value[0])) == 'f';
}

// The top-level string members "detail" and "filter" of a list request's body, read in one pass
// over its text instead of through an object: a listing's body is read on every request. The
// grammar, depth limit and numbers are json::Reader's; the body is refused where reading it into
// an object was: a root of another kind, or any object of it giving a name twice.
class ListOptionsBody {
  public:
    ListOptionsBody() { _names.reserve(8); }

    bool Null() { return value(); }
    bool Bool(bool) { return value(); }
    bool Int(int) { return value(); }
    bool Uint(unsigned) { return value(); }
    bool Int64(int64_t) { return value(); }
    bool Uint64(uint64_t) { return value(); }
    bool Double(double) { return value(); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        // Depth 1 means directly inside the root object. In {"detail": ["f"]} the string arrives
        // at depth 2 and is ignored, because arrays raise the depth as well.
        if (_depth == 1 && _member != nullptr) {
            _member->assign(text, length);
        }
        return value();
    }
    bool StartObject() {
        // Remembers where this object's names begin. If the root has given two names so far, a
        // nested object starts at 2, and its end cuts _names back to 2.
        _objects.push_back(_names.size());
        ++_depth;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        _names.emplace_back(text, length);
        if (_depth == 1) {
            const std::string& name = _names.back();
            // Set anew for each top-level key, to null for an unwanted one, so a string can never
            // land in the member named before it. Keys of nested objects leave it alone.
            _member = name == "detail" ? &detail : name == "filter" ? &filter : nullptr;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        const size_t first = _objects.back();
        _objects.pop_back();
        --_depth;
        // Inner objects have already removed their names, so everything from first onwards belongs
        // to this object. Returning false stops the parse.
        const bool unique = namesAreDistinct(_names, first, _sorted);
        _names.resize(first);
        return unique;
    }
    bool StartArray() {
        ++_depth;
        // An array at the root brings the depth to exactly 1 and is refused; one inside the root
        // object brings it to 2 or more.
        return _depth > 1;  // the root is an object
    }
    bool EndArray(rapidjson::SizeType) {
        --_depth;
        return true;
    }

    std::string detail;
    std::string filter;

  private:
    bool value() { return _depth > 0; }  // the root is an object

    int _depth = 0;
    // Where each open object's names start in _names.
    std::vector<size_t> _objects;
    // The names of the open objects, innermost last.
    std::vector<std::string> _names;
    std::vector<std::string_view> _sorted;  // room for checking a large object's names
    std::string* _member = nullptr;  // the top-level member whose value comes next, if wanted
};

// An absent member and an empty string both return "", so a caller that must tell them apart
// passes present.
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
        // The comparison is exact, unlike the one for detail: "Installed" does not select the
        // filter.
        options.installedOnly = filter != query.end() && filter->second == "installed";
    }
    const std::string& content = request.getContent();
    if (content.empty()) {
        return options;
    }
    ListOptionsBody body;
    // Values collected before a parse error are dropped, leaving the options from the URL in
    // force.
    if (!parseJsonEvents(body, content).IsError()) {
        if (detailTurnedOff(body.detail)) {
            options.detail = false;
        }
        // The body can add a restriction but not lift one: with filter=installed in the URL, a
        // body without a filter keeps installedOnly true.
        options.installedOnly = options.installedOnly || body.filter == "installed";
    }
    return options;
}

void ReadProductFromBody(const json::Object& body, TesselProductData& product) {
    bool read = false;
    try {
        // A false return and a standard exception are folded into one error, so callers see the
        // same kCouldNotParseProduct text for both.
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
        // A request without a readable JSON body counts as having no product: the result is true
        // and product stays untouched. False is left for a body that was read but did not describe
        // a product.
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
        // Every element adds an entry, whether or not its read succeeded, so positions in the
        // result match those in the array.
        paths.push_back(path);
    }
    return paths;
}

bool IsAcceptableInstalledFilePath(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    // A NUL is refused because C file calls would end the path there and use a shorter one than
    // was checked.
    if (path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 1;
    // For "/a/../b" the components are "a" and then "..", which is refused. Whole components are
    // compared, so "/a/..b" passes. Empty components, as in "/a//b" or after a trailing slash,
    // pass too.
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
    // Ids gather in a local set first, so a list that is too long leaves the caller's set
    // unchanged.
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
            // An element that is not a number counts as id 0. {"taskId": 7, "taskIds": [7, "x",
            // 9]} therefore gives 0, 7 and 9, the repeated 7 being folded by the set.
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
    // Without a session the other members keep their defaults, so callers have to look at
    // sessionRead first.
    if (!members.sessionRead) {
        return members;
    }
    members.username = session.username;
    members.packageIdentifier = stringMember(body, "package_identifier");
    bool hasCriteria = false;
    const std::string criteria = stringMember(body, "version_criteria", &hasCriteria);
    // Criteria are replaced when the member is present, even if it is empty; otherwise the default
    // criteria stay.
    if (hasCriteria) {
        members.criteria = VersionCriteria(criteria);
    }
    members.platform = stringMember(body, "platform");
    GetJsonType<json::Number>("eventStreamRequestId", members.eventStreamRequestId, body);
    return members;
}

bool ResolveMachineUser(const RequestPeer& peer, const std::string& named, std::string& user) {
    // Naming nobody means the peer itself. Another name needs the peer's right to act for it, and
    // on refusal user is left unchanged.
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
    // An exact version is kept as text in exactVersion while the criteria widen to a range. With
    // alwaysExact=true the criteria stay exact and exactVersion is not set.
    if (query.criteria.isExactMatch() && !alwaysExact) {
        query.exactVersion = version->second;
        query.criteria.convertExactMatchToRange();
    }
    return query;
}

}  // namespace ZT
