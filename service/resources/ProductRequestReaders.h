#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/VersionCriteria.h"

namespace json {
class Object;
}

namespace ZT {

class RequestPeer;
class ServerRequest;
class TesselProductData;
class Url;

// The readers of the products resources' requests: every piece of outside input these
// resources act on passes through one of them.

// "list": "detail" (on unless a value starting with 'f' or 'F' turns it off) and "filter"
// ("installed" exactly); from the URL query, then from the body's string members. Either
// source turns detail off or the filter on. Throws on a malformed query.
struct ProductListOptions {
    bool detail = true;
    bool installedOnly = false;
};
ProductListOptions ReadProductListOptions(const ServerRequest& request);

// The product-data members of the body that are strings; throws std::runtime_error
// kCouldNotParseProduct unless "identifier" and "version" are then non-empty.
constexpr const char* kCouldNotParseProduct = "Could not parse product";
void ReadProductFromBody(const json::Object& body, TesselProductData& product);
// The product of a request whose body may be missing: read as above when the body is a JSON
// object, else left empty (the controller then reports it missing). False when the body's
// product does not read.
bool ReadOptionalProduct(const ServerRequest& request, TesselProductData& product);

// "installed_file_paths": an array, each element taken as a string (another kind counts as an
// empty entry); a member that is not an array counts as empty.
std::vector<std::string> ReadInstalledFilePaths(const json::Object& body);
// These paths are deleted as root at uninstall: a non-empty one must be absolute and free of
// "." and ".." components.
bool IsAcceptableInstalledFilePath(const std::string& path);

// The members of the three release queries, each taken only when it is a string, and the
// machine user named by the client session's "username" ("" when none).
struct ReleaseQueryMembers {
    std::string packageIdentifier;  // "package_identifier"
    std::string identifier;         // "identifier"
    std::string version;            // "version"
    std::string platform;           // "platform"
    std::string packageUUID;        // "packageUUID"
    bool hasPackageUUID = false;
    std::string username;
};
ReleaseQueryMembers ReadReleaseQueryMembers(const json::Object& body);

// "cancel": "taskId" when it is a number in the 64-bit range, truncated toward zero; and each
// element of "taskIds" alike, where an element of another kind counts as 0 and one out of range
// is skipped (a member that is not an array counts as empty). False, with `ids` unchanged, when
// "taskIds" has more than kMaxCancelTaskIds elements: each id costs a look-up and maybe a
// warning line, and no client cancels that many tasks at once.
constexpr size_t kMaxCancelTaskIds = 1024;
bool ReadCancelTaskIds(const json::Object& body, std::set<int64_t>& ids);

// "download": only when the body's client session reads, "package_identifier",
// "version_criteria", "platform" and "eventStreamRequestId", each taken when it has its kind.
// What the session's reader throws reaches the caller.
struct DownloadMembers {
    bool sessionRead = false;
    std::string username;  // the session's machine user
    std::string packageIdentifier;
    VersionCriteria criteria{"*"};
    std::string platform;
    int64_t eventStreamRequestId = 0;
};
DownloadMembers ReadDownloadMembers(const json::Object& body);

// The machine user a request acts for: the named one, or the peer's own user when none is
// named. False when the peer may not act for the named user.
bool ResolveMachineUser(const RequestPeer& peer, const std::string& named, std::string& user);

// The query of "/qvo/v1/products/<identifier>": "version" as version criteria, widened to a
// range when it names one version and "alwaysExact" is not "true" (the version is then kept as
// the exact one to prefer); "synthesize" "true" allows a made-up product of that exact version.
struct IdentifierQuery {
    VersionCriteria criteria{"*"};
    std::string exactVersion;
    bool synthesize = false;
};
IdentifierQuery ReadIdentifierQuery(const Url& url);

}  // namespace ZT
