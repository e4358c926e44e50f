/*
 * Builds the client's requests to the service, sends them over one connection per client and reads
 * the replies into results. Most operations run inside request(), which makes sure a session token
 * exists, runs the operation's body, and converts exceptions into a result code and a
 * RequestFailure kept in _lastFailure. The bodies share helpers that start a payload with the
 * client information and then add their own keys. A smaller group lets exceptions reach the caller
 * instead: the OAuth2 sign-in, the analytics calls and the two requests made through
 * uncaughtTextRequest.
 */
#include "messaging/client/TesselClient.h"

#include <stdexcept>

#include "foundation/Url.h"
#include "messaging/ServicePaths.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/ResultCodes.h"
#include "messaging/client/TesselReplies.h"
#include "model/ProductData.h"
#include "model/UserAccount.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

namespace TesselPaths = ZT::ServicePaths::Tessel;
namespace QvoPaths = ZT::ServicePaths::Qvo;

const char* const kSignInClientName = "TesselClient";
const char* const kSignInClientVersion = "1.6";

// Runs one request: the session step, then the body; exceptions become result codes, and
// `failure` says why a request failed.
template <class Body>
int32_t request(RequestFailure& failure, int32_t otherException, Body body) {
    // Starts from a blank record so that a success does not keep the cause of an earlier failure.
    // If no session can be had, the body does not run and the cause is kServiceUnreachable,
    // whatever made the handshake fail.
    failure = RequestFailure();
    if (!ProductAPI::EnsureClientSession()) {
        failure.cause = FailureCause::kServiceUnreachable;
        return kResultFailed;
    }
    try {
        const int32_t result = body();
        // The body can fail without throwing, for instance on an unreadable reply. There are no
        // words to keep in that case, so the cause is kOther with an empty detail.
        if (result != 0) {
            failure.cause = FailureCause::kOther;
        }
        return result;
    } catch (const std::exception& error) {
        // Cause and code come from the same exception: a reply status of 401 gives code 11, since
        // 401 + 122 = 523 and its low byte is 11, while the record keeps 401 itself as its status.
        failure = RequestFailure::FromException(error);
        return ResultCodeForException(error);
    } catch (...) {
        failure.cause = FailureCause::kOther;
        // Reached only for something not derived from std::exception; the caller chooses the code,
        // kResultBadReply or kResultFailed.
        return otherException;
    }
}

_JSON_BUILDER_KX payloadWithClientInfo() {
    _JSON_BUILDER_KX payload;
    ProductAPI::AddClientInfoToPayload(payload);
    return payload;
}

// The payload of an account request: the client information and the machine user it is for,
// the user running this process when none is named.
_JSON_BUILDER_KX userPayload(const std::string& machineUser) {
    _JSON_BUILDER_KX payload = payloadWithClientInfo();
    payload.string("useracct_machineUSER", machineUser.empty() ? Utils::GetUser() : machineUser);
    return payload;
}

// For operations that report by throwing. It does the same session step as request() but leaves
// _lastFailure alone.
void requireClientSession(const char* failure) {
    if (!ProductAPI::EnsureClientSession()) {
        throw std::runtime_error(failure);
    }
}

void dropReply(const std::string& reply) {
    // The parsed reply is thrown away, but an exception raised while parsing still reaches
    // request() and fails the operation.
    Utils::JsonTextToFlatDictionary(reply);
}

// The product keys a request names a product by.
void addRequestKeys(KXSerializableObj& payload, const ProductData& product) {
    // The key list comes from the class and not from this product, so the requests built here
    // carry the same set of keys whatever product is named.
    for (const std::string& key : ProductData::GetRequestKeys(true)) {
        payload.string(key, product.GetValue(key));
    }
}

// The payload the deploy, update and download requests share.
_JSON_BUILDER_KX deploymentPayload(const std::string& packageIdentifier,
                                   const std::string& versionCriteria, const char* deploymentType,
                                   int64_t eventStreamRequestId) {
    // Installs and updates go to the same path, so "deployment_type" is what tells them apart
    // there; keep the three texts "install", "update" and "download" as they are.
    _JSON_BUILDER_KX payload = payloadWithClientInfo();
    payload.string("package_identifier", packageIdentifier)
        .int64("eventStreamRequestId", eventStreamRequestId)
        .string("version_criteria", versionCriteria)
        .string("deployment_type", deploymentType);
    return payload;
}

std::string encoded(const std::string& text) {
    std::string out;
    ZT::Url::encode(text, out);
    return out;
}

}  // namespace

// Nothing is connected here; send, sendEncrypted and uncaughtTextRequest each call connect first,
// which is also why a client can go on after Disconnect has swapped the connection.
TesselClient::TesselClient() : _connection(new TesselConnection(ZT::ServiceSocketPath())) {}

TesselClient::~TesselClient() = default;

void TesselClient::Disconnect() {
    // The old connection shuts its socket down; the client stays usable.
    _connection.reset(new TesselConnection(ZT::ServiceSocketPath()));
}

// Returns the reply body as text and lets connection exceptions through, so callers either run
// inside request() or handle them. The session pointer and the final flag go together: without a
// session the flag is false.
std::string TesselClient::send(const std::string& path, const KXSerializable& payload,
                               int32_t action, const TesselAuthSession* session) {
    _connection->connect();
    return _connection->send(TesselCommand(path), payload, action, session, session != nullptr)
        ->getText();
}

std::string TesselClient::sendEncrypted(const std::string& path, const KXSerializable& payload) {
    _connection->connect();
    // An authentication session is made for each call and lives only until the reply is there. The
    // three sign-in requests, which carry a password or tokens, come through here rather than
    // through send.
    const TesselAuthSession session =
        CreateTesselAuthSession(KXAuthClientInfo(kSignInClientName, kSignInClientVersion));
    return _connection->send(TesselCommand(path), payload, kx_action_post, &session, true)
        ->getText();
}

int32_t TesselClient::Handshake(SessionInfo& info) {
    // Does not go through request(), whose session step would skip the handshake when a token is
    // already held; this call always makes the round trip and fills `info`.
    const int32_t result = ProductAPI::Handshake(info);
    // As for every request: without a session, the service is taken as out of reach.
    _lastFailure = RequestFailure();
    if (result != 0) {
        _lastFailure.cause = FailureCause::kServiceUnreachable;
    }
    return result;
}

int32_t TesselClient::GetServiceSettings(std::map<std::string, std::string>& settings) {
    return ProductAPI::GetServiceSettings(settings);
}

int32_t TesselClient::SetServiceSetting(const std::string& key, const std::string& value) {
    return ProductAPI::SetServiceSetting(key, value);
}

int32_t TesselClient::AddOrUpdateProduct(const ProductData& product) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        for (const std::string& key : product.GetKeys(true)) {
            // The installed paths are the one entry sent as an array; the other keys go out as
            // single texts.
            if (key == kProductInstalledFilePathsKey) {
                picojson::array paths;
                for (const std::string& path : product.GetInstalledFilePaths()) {
                    paths.emplace_back(path);
                }
                payload.array(key, paths);
            } else {
                payload.string(key, product.GetValue(key));
            }
        }
        dropReply(send(TesselPaths::Products::kAddOrUpdatePath, payload, kx_action_post));
        return kResultOk;
    });
}

int32_t TesselClient::productRequest(const char* path, const ProductData& product) {
    // Sends only the keys that identify the product, in contrast to AddOrUpdateProduct, which
    // sends the whole record. MarkProductUninstalled and RemoveProduct differ just in the path
    // they pass.
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        addRequestKeys(payload, product);
        dropReply(send(path, payload, kx_action_post));
        return kResultOk;
    });
}

int32_t TesselClient::MarkProductUninstalled(const ProductData& product) {
    return productRequest(TesselPaths::Products::kMarkUninstalledPath, product);
}

int32_t TesselClient::RemoveProduct(const ProductData& product) {
    return productRequest(TesselPaths::Products::kRemovePath, product);
}

int32_t TesselClient::GetProducts(std::vector<ProductData>& products, bool detail,
                                  bool installedOnly) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        // Both options are left out when off instead of being sent as false. The same `detail`
        // value is handed to ReadProducts below, so the request and the reading of its reply have
        // to stay in step.
        if (detail) {
            payload.string("detail", "true");
        }
        if (installedOnly) {
            payload.string("filter", "installed");
        }
        TesselReplies::ReadProducts(send(TesselPaths::Products::kListPath, payload, kx_action_post),
                                    detail, products);
        return kResultOk;
    });
}

int32_t TesselClient::GetProductFiles(ProductData& product) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        payload.string("identifier", product.GetValue("identifier"))
            .string("version", product.GetValue("version"));
        // Collected in a local list so that an exception or an unreadable reply leaves the
        // product's old paths in place. An empty list is a valid answer and clears them.
        std::vector<std::string> files;
        if (!TesselReplies::ReadProductFiles(
                send(TesselPaths::Products::kFilesPath, payload, kx_action_post), files)) {
            return kResultBadReply;
        }
        // The record changes only once the whole reply has been read.
        product.ClearInstalledFilePaths();
        if (!files.empty()) {
            product.AddInstalledFilePaths(files);
        }
        return kResultOk;
    });
}

int32_t TesselClient::DeployContentByRegistry(int64_t* taskId, const std::string& packageIdentifier,
                                              const std::string& versionCriteria,
                                              int64_t eventStreamRequestId) {
    // Success means that the service accepted the request and its reply was read for a task id;
    // this call does not wait for the installation itself.
    return request(_lastFailure, kResultBadReply, [&] {
        const _JSON_BUILDER_KX payload =
            deploymentPayload(packageIdentifier, versionCriteria, "install", eventStreamRequestId);
        return TesselReplies::ReadTaskId(
            send(TesselPaths::Products::kDeployPath, payload, kx_action_post), taskId, false);
    });
}

int32_t TesselClient::UpdateContentByRegistry(int64_t* taskId, bool keepExistingVersions,
                                              const std::string& packageIdentifier,
                                              const std::string& versionCriteria,
                                              int64_t eventStreamRequestId) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload =
            deploymentPayload(packageIdentifier, versionCriteria, "update", eventStreamRequestId);
        // Apart from "deployment_type", this key is what sets the payload apart from that of
        // DeployContentByRegistry, which posts to the same path.
        payload.boolean("keep_existing_versions", keepExistingVersions);
        return TesselReplies::ReadTaskId(
            send(TesselPaths::Products::kDeployPath, payload, kx_action_post), taskId, false);
    });
}

int32_t TesselClient::DownloadContent(int64_t* taskId, const std::string& packageIdentifier,
                                      const std::string& versionCriteria,
                                      const std::string& platform, int64_t eventStreamRequestId) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload =
            deploymentPayload(packageIdentifier, versionCriteria, "download", eventStreamRequestId);
        payload.string("platform", platform);
        // Downloads pass true as the last argument of ReadTaskId where the other task requests
        // pass false, so a change to that function has to be checked for both.
        return TesselReplies::ReadTaskId(
            send(TesselPaths::Products::kDownloadPath, payload, kx_action_post), taskId, true);
    });
}

int32_t TesselClient::DeployPackageByPath(int64_t*, const std::string&) {
    return kResultFailed;
}

int32_t TesselClient::UninstallProduct(const std::string& identifier, const std::string& version,
                                       int64_t* taskId) {
    // A reply without a task id means no task was made: that is a failure, not task 0.
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        payload.string("identifier", identifier).string("version", version);
        return TesselReplies::ReadTaskId(
            send(TesselPaths::Products::kUninstallPath, payload, kx_action_post), taskId, false);
    });
}

int32_t TesselClient::GetUninstallDetails(const std::string& identifier, const std::string& version,
                                          UninstallDetails& details) {
    // Two codes separate the outcomes: a reply that cannot be read gives kResultBadReply, an
    // exception outside std::exception gives kResultFailed.
    return request(_lastFailure, kResultFailed, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        payload.string("identifier", identifier).string("version", version);
        return TesselReplies::ReadUninstallDetails(
                   send(TesselPaths::Products::kQueryUninstallStepsPath, payload, kx_action_post),
                   details)
                   ? kResultOk
                   : kResultBadReply;
    });
}

int32_t TesselClient::CheckForUpdates(const std::string& requestContext) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        payload.string("request_context", requestContext);
        const FlatDictionary reply = Utils::JsonTextToFlatDictionary(
            send(TesselPaths::Products::kCheckForUpdatePath, payload, kx_action_post));
        // The status checked here stands in the reply's text, apart from the status of the
        // exchange itself. A missing or non-numeric one counts as 0, so only a decimal 200
        // succeeds; "503" or no entry gives kResultFailed with cause kOther.
        int status = 0;
        const auto found = reply.find("status");
        if (found != reply.end() && !Utils::TryStringToNumber(found->second, status, nullptr, 10)) {
            status = 0;
        }
        return status == 200 ? kResultOk : kResultFailed;
    });
}

int32_t TesselClient::SetUpdateFrequency(const std::string& frequency) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        payload.string("frequency", frequency);
        // The reply is not looked at; a refusal shows only as an exception. GetUpdateFrequency
        // reads from the same path, with the get action in place of update.
        send(TesselPaths::kUpdateFrequencyPath, payload, kx_action_update);
        return kResultOk;
    });
}

int32_t TesselClient::GetUpdateFrequency(std::string& frequency, int& intervalSeconds) {
    return request(_lastFailure, kResultBadReply, [&] {
        const FlatDictionary reply = Utils::JsonTextToFlatDictionary(send(
            TesselPaths::kUpdateFrequencyPath, payloadWithClientInfo(), kx_action_get));
        const auto name = reply.find("frequency");
        const auto interval = reply.find("interval");
        int seconds = 0;
        // Both entries must be present and the interval must be a decimal number, or neither
        // output is touched. A reply with "frequency" but no "interval" therefore gives
        // kResultBadReply and leaves the caller's values as they were.
        if (name == reply.end() || interval == reply.end() ||
            !Utils::TryStringToNumber(interval->second, seconds, nullptr, 10)) {
            return kResultBadReply;
        }
        frequency = name->second;
        intervalSeconds = seconds;
        return kResultOk;
    });
}

int32_t TesselClient::CancelTasks(const std::vector<int64_t>& taskIds, std::string& reply) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        picojson::array ids;
        for (int64_t id : taskIds) {
            // JSON numbers are held as doubles here, which represent whole numbers exactly up to
            // 2^53 (9007199254740992).
            ids.emplace_back(static_cast<double>(id));
        }
        payload.array("taskIds", ids);
        reply = send(TesselPaths::Products::kCancelPath, payload, kx_action_post);
        return kResultOk;
    });
}

int32_t TesselClient::CancelTask(int64_t taskId, std::string& reply) {
    return CancelTasks({taskId}, reply);
}

// Hands back the raw reply for the caller to parse. `reply` is assigned only after the exchange
// succeeded, so on failure it keeps its earlier content and the result code must be checked first.
int32_t TesselClient::textRequest(const char* path, const TextKeys& keys, std::string& reply) {
    return request(_lastFailure, kResultFailed, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        for (const auto& key : keys) {
            payload.string(key.first, key.second);
        }
        reply = send(path, payload, kx_action_post);
        return kResultOk;
    });
}

// The session step still gives a code, but exceptions from connecting or sending go straight to
// the caller, and _lastFailure keeps describing an earlier request. QueryGuiData and
// GetPushMessages pass this behaviour on.
int32_t TesselClient::uncaughtTextRequest(const char* path, std::string& reply) {
    if (!ProductAPI::EnsureClientSession()) {
        return kResultFailed;
    }
    _JSON_BUILDER_KX payload = payloadWithClientInfo();
    _connection->connect();
    // Cleared after connecting and before sending: a failed connect leaves the old text, a failed
    // exchange leaves an empty one.
    reply.clear();
    reply =
        _connection->send(TesselCommand(std::string(path)), payload, kx_action_post, nullptr, false)
            ->getText();
    return kResultOk;
}

int32_t TesselClient::QueryReleasesByProduct(const std::string& identifier,
                                             const std::string& version, std::string& reply,
                                             const std::string& platform) {
    // Shares its path with QueryReleasesByReleaseUUID; the keys in the payload decide whether a
    // product version or a single package is looked up.
    return textRequest(TesselPaths::Products::kReleaseManifestPath,
                       {{"identifier", identifier}, {"version", version}, {"platform", platform}},
                       reply);
}

int32_t TesselClient::QueryReleasesByReleaseUUID(const std::string& packageUUID,
                                                 std::string& reply) {
    return textRequest(TesselPaths::Products::kReleaseManifestPath, {{"packageUUID", packageUUID}},
                       reply);
}

int32_t TesselClient::DetermineInstallationViability(const std::string& packageIdentifier,
                                                     const std::string& packageUUID,
                                                     std::string& reply) {
    // Key names are not uniform between requests: "package_identifier" here is "identifier" in
    // QueryReleasesByProduct, so copy them from the request at hand.
    return textRequest(TesselPaths::Products::kInstallationViabilityPath,
                       {{"package_identifier", packageIdentifier}, {"packageUUID", packageUUID}},
                       reply);
}

int32_t TesselClient::GetInstallableProductPackages(const std::string& packageIdentifier,
                                                    std::string& reply) {
    return textRequest(TesselPaths::Products::kAvailableToInstallPath,
                       {{"package_identifier", packageIdentifier}}, reply);
}

int32_t TesselClient::QueryGuiData(std::string& reply) {
    return uncaughtTextRequest(TesselPaths::Products::kQueryGuiDataPath, reply);
}

int32_t TesselClient::GetPushMessages(std::string& reply) {
    return uncaughtTextRequest(TesselPaths::Products::kQueryPushMessagesPath, reply);
}

int32_t TesselClient::DevCommand(const std::map<std::string, std::string>& parameters,
                                 std::string& reply) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        for (const auto& parameter : parameters) {
            const std::string& name = parameter.first;
            // These four names are held back, so {"mode": "x", "level": "2"} sends only "level"
            // besides the client information.
            if (name != "mode" && name != "request" && name != "jsonfile" && name != "payload") {
                payload.string(name, parameter.second);
            }
        }
        reply = send(TesselPaths::kDevCommandPath, payload, kx_action_post);
        return kResultOk;
    });
}

int32_t TesselClient::DoSimpleRequest(const std::string& path, std::string& reply,
                                      int32_t actionType) {
    return request(_lastFailure, kResultBadReply, [&] {
        // The path is sent as given, without encoding, so a caller that builds one from free text
        // has to encode the parts first.
        reply = send(path, payloadWithClientInfo(), actionType);
        return kResultOk;
    });
}

int32_t TesselClient::LoginUser(const std::string& userName, const std::string& password,
                                UserAcctBase& account, const std::string& machineUser,
                                int64_t eventStreamRequestId) {
    return request(_lastFailure, kResultFailed, [&] {
        // The payload names two users: "useracct_machineUSER" is the local user the account is
        // for, and "username" becomes the account being signed in. The client information has
        // already written the local user under "username", so the account name must come after it.
        _JSON_BUILDER_KX payload = userPayload(machineUser);
        payload.string("username", userName)
            .string("password", password)
            .int64("eventStreamRequestId", eventStreamRequestId);
        return account.SetFromJson(sendEncrypted(TesselPaths::UserAccount::kLoginPath, payload))
                   ? kResultOk
                   : kResultFailed;
    });
}

int32_t TesselClient::loginUserWithPasswordGrant(const std::string& userName,
                                                 const std::string& password,
                                                 const std::string& machineUser) {
    return request(_lastFailure, kResultFailed, [&] {
        _JSON_BUILDER_KX payload = userPayload(machineUser);
        payload.string("username", userName).string("password", password);
        // The reply is dropped and no account is filled; success only means that the service
        // raised no failure. Callers that need the account have to ask for it separately, for
        // example with GetUserSession.
        sendEncrypted(TesselPaths::UserAccount::kPasswordLoginPath, payload);
        return kResultOk;
    });
}

void TesselClient::LoginUserOAuth2(const OAuth2LoginParams& params, UserAcctBase& account,
                                   const std::string& machineUser, int64_t eventStreamRequestId,
                                   bool useCustomScheme) {
    // Reports by throwing and returns nothing, unlike LoginUser: no session, a failed exchange and
    // an unreadable account each end in an exception, and _lastFailure is not updated.
    requireClientSession("invalid client session");
    _JSON_BUILDER_KX payload = userPayload(machineUser);
    payload.string("access_token", params.accessToken)
        .string("refresh_token", params.refreshToken)
        .string("service_name", params.serviceName)
        .string("expiry_time", Utils::IntToString(params.expiryTime))
        .int64("eventStreamRequestId", eventStreamRequestId);
    // Sent only when true, so a payload without the key stands for the ordinary scheme.
    if (useCustomScheme) {
        payload.boolean("use_veltro_scheme", true);
    }
    if (!account.SetFromJson(sendEncrypted(TesselPaths::UserAccount::kO2LoginPath, payload))) {
        throw std::runtime_error("Error parsing user account");
    }
}

int32_t TesselClient::LogOutUser(const std::string& machineUser) {
    return request(_lastFailure, kResultBadReply, [&] {
        send(TesselPaths::UserAccount::kLogoutPath, userPayload(machineUser), kx_action_post);
        return kResultOk;
    });
}

int32_t TesselClient::LegacyLogOut(const std::string& machineUser) {
    return request(_lastFailure, kResultBadReply, [&] {
        send(TesselPaths::UserAccount::kLogoutLegacyPath, userPayload(machineUser), kx_action_post);
        return kResultOk;
    });
}

int32_t TesselClient::accountRequest(const char* path, UserAcctBase& account,
                                     const std::string& machineUser) {
    // GetUserSession and RefreshUserSession differ only in the path. A reply that SetFromJson
    // rejects gives kResultFailed, the same code as for a missing session, so _lastFailure is
    // needed to tell the two apart.
    return request(_lastFailure, kResultFailed, [&] {
        return account.SetFromJson(send(path, userPayload(machineUser), kx_action_post))
                   ? kResultOk
                   : kResultFailed;
    });
}

int32_t TesselClient::GetUserSession(UserAcctBase& account, const std::string& machineUser) {
    return accountRequest(TesselPaths::UserAccount::kGetPath, account, machineUser);
}

int32_t TesselClient::RefreshUserSession(UserAcctBase& account, const std::string& machineUser) {
    return accountRequest(TesselPaths::UserAccount::kRefreshPath, account, machineUser);
}

int32_t TesselClient::QueryUserOptIn(const KXSerializableObj& payload, bool& analyticsOptIn,
                                     bool& trialCommConsent) {
    // Sends the caller's payload as it stands. The client information is not added here, so the
    // caller must put in whatever the service needs.
    return request(_lastFailure, kResultFailed, [&] {
        TesselReplies::ReadOptIn(
            send(TesselPaths::UserAccount::kOptInPath, payload, kx_action_post), analyticsOptIn,
            trialCommConsent);
        return kResultOk;
    });
}

TesselClient::PropertyFunction TesselClient::CreatePropertyFunction(const std::string& key,
                                                                    bool systemWide) {
    // The user is settled when the function is created, not when it is called. An empty name marks
    // a system-wide property and leaves "machineUser" out of the path.
    const std::string machineUser = systemWide ? std::string() : Utils::GetUser();
    // The function captures `this`, so it must not be called after the client is destroyed; the
    // key and the user are copied and need no such care.
    return [this, key, machineUser](int32_t action, std::string& reply,
                                    const std::string& value) -> int32_t {
        return request(_lastFailure, kResultFailed, [&] {
            // Each component is percent-encoded so that "&", "?" or "/" in a key, value or user
            // cannot add parameters or change the path.
            std::string path =
                QvoPaths::kKvpPath.str() + "/" + encoded(key) + "?value=" + encoded(value);
            if (!machineUser.empty()) {
                path += "&machineUser=" + encoded(machineUser);
            }
            // The value travels in the query and the payload is empty. Key "a/b" with value "x&y"
            // gives a path ending in "/a%2Fb?value=x%26y", followed by the user if there is one.
            // Reads and removals carry an empty "value=".
            reply = send(path, KXSerializableObj(), action);
            return kResultOk;
        });
    };
}

int32_t TesselClient::SetProperty(const std::string& key, const std::string& value,
                                  bool systemWide) {
    std::string reply;
    return CreatePropertyFunction(key, systemWide)(kx_action_update, reply, value);
}

int32_t TesselClient::GetProperty(const std::string& key, std::string& value, bool systemWide) {
    std::string reply;
    const int32_t result = CreatePropertyFunction(key, systemWide)(kx_action_get, reply, "");
    if (result != 0) {
        return result;
    }
    // Reading happens after request() has ended, so _lastFailure speaks of the exchange alone,
    // while the returned code also covers the content of the reply.
    return TesselReplies::ReadPropertyValue(reply, value);
}

int32_t TesselClient::RemoveProperty(const std::string& key, bool systemWide) {
    std::string reply;
    return CreatePropertyFunction(key, systemWide)(kx_action_delete, reply, "");
}

void TesselClient::StartAnalyticsSession(const KXSerializableObj& payload, std::string& sessionId) {
    // The analytics calls throw on failure and send the caller's payload without adding the client
    // information. The id read here is handed out and not kept by the client, so the caller has to
    // hold on to it.
    requireClientSession("invalid connection");
    TesselReplies::ReadAnalyticsSessionId(
        send(QvoPaths::Analytics::kStartSessionPath, payload, kx_action_update), sessionId);
}

void TesselClient::EndAnalyticsSession(const KXSerializableObj& payload) {
    requireClientSession("invalid connection");
    send(QvoPaths::Analytics::kEndSessionPath, payload, kx_action_update);
}

void TesselClient::StoreAnalyticsEvent(const KXSerializableObj& payload) {
    requireClientSession("invalid connection");
    send(QvoPaths::Analytics::kStoreEventPath, payload, kx_action_update);
}

void TesselClient::SendAnalyticsHome() {
    requireClientSession("invalid connection");
    send(QvoPaths::Analytics::kSendHomePath, KXSerializableObj(), kx_action_get);
}

namespace {
// Used for progress and completion alike, so that both messages identify the operation, task and
// target by the same keys.
void addHelperToolKeys(KXSerializableObj& payload, const TesselClient::HelperToolSource& source,
                       const TesselClient::HelperToolTargetContent& target) {
    payload.string("tool_operation", source.operation)
        .string("tool_sourceDetails", source.sourceDetails)
        .string("tool_taskId", source.taskId)
        .string("tool_targetIdentifier", target.identifier)
        .string("tool_targetVersion", target.version);
}
}  // namespace

int32_t TesselClient::PostHelperToolStatus(const HelperToolSource& source,
                                           const HelperToolTargetContent& target,
                                           const HelperToolProgress& progress) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        addHelperToolKeys(payload, source, target);
        // The counts are sent as texts, not JSON numbers, and are passed on unchecked: a total of
        // 0 goes out as "0".
        payload.string("tool_progress", Utils::Int64ToString(progress.progress))
            .string("tool_total", Utils::Int64ToString(progress.total))
            .string("tool_progressText", progress.progressText);
        send(TesselPaths::EventStream::kHelperProgressPath, payload, kx_action_post);
        return kResultOk;
    });
}

int32_t TesselClient::PostHelperToolCompletion(const HelperToolSource& source,
                                               const HelperToolTargetContent& target,
                                               const HelperToolCompletion& completion) {
    return request(_lastFailure, kResultBadReply, [&] {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        addHelperToolKeys(payload, source, target);
        // The two flags are the texts "1" and "0" and not JSON booleans, and are independent of
        // each other; the error texts are sent even when empty.
        payload.string("tool_hasAborted", completion.hasAborted ? "1" : "0")
            .string("tool_hasFailed", completion.hasFailed ? "1" : "0")
            .string("tool_errorDescription", completion.errorDescription)
            .string("tool_errorContext", completion.errorContext)
            .string("tool_errorCode", completion.errorCode);
        send(TesselPaths::EventStream::kHelperCompletionPath, payload, kx_action_post);
        return kResultOk;
    });
}

int32_t TesselClient::UploadSupportPackage(int64_t* taskId, const std::string& packagePath,
                                           const std::string& message, const std::string& email,
                                           const std::string& machineUser) {
    return request(_lastFailure, kResultFailed, [&] {
        _JSON_BUILDER_KX payload = userPayload(machineUser);
        // Only the path goes out, not the package's content, so the file has to stay in place for
        // the service to read. The address is added just when one was given.
        payload.string("pathToPackage", packagePath).string("message", message);
        if (!email.empty()) {
            payload.string("email", email);
        }
        return TesselReplies::ReadTaskId(
            send(TesselPaths::SupportPackage::kUploadPath, payload, kx_action_post), taskId, false);
    });
}

void TesselClient::LogMessageThroughService(const std::string& message,
                                            const std::string& componentName,
                                            const std::string& logLevel) {
    // No session step here: a log line must not start a handshake, and without a token the payload
    // simply lacks the session key. _lastFailure is left alone, so logging after a failed request
    // does not wipe out its cause.
    try {
        _JSON_BUILDER_KX payload = payloadWithClientInfo();
        payload.string("componentName", componentName)
            .string("message", message)
            .string("logLevel", logLevel);
        send(QvoPaths::Service::kLogPath, payload, kx_action_post);
    } catch (const std::exception&) {
        // A log line is best effort.
    }
}

}  // namespace ZTL
