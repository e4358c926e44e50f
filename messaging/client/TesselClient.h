#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/TesselConnection.h"
#include "messaging/client/RequestFailure.h"
#include "messaging/client/ResultCodes.h"

class KXSerializableObj;

namespace ZTL {

class ProductData;
class SessionInfo;
class UserAcctBase;

// One method per service path. Each request ensures a client session, adds the client
// information, sends one frame on a fresh socket and turns the outcome into a result code (see
// ResultCodes.h). A client belongs to one thread at a time.
class TesselClient {
  public:
    struct UninstallDetails {
        bool canUninstall = false;
        std::string displayName;
        std::vector<std::pair<std::string, std::string>> filesToExecute;
        std::vector<std::string> filesToRemove;
        std::string primaryInstallerPath;
        std::string primaryInstallerArgs;
    };
    struct OAuth2LoginParams {
        std::string accessToken;
        std::string refreshToken;
        int32_t expiryTime = 0;
        std::string serviceName;
    };
    struct HelperToolSource {
        std::string operation;
        std::string sourceDetails;
        std::string taskId;
    };
    struct HelperToolTargetContent {
        std::string identifier;
        std::string version;
    };
    struct HelperToolProgress {
        int64_t progress = 0;
        int64_t total = 0;
        std::string progressText;
    };
    struct HelperToolCompletion {
        bool hasAborted = false;
        bool hasFailed = false;
        std::string errorDescription;
        std::string errorContext;
        std::string errorCode;
    };

    TesselClient();
    ~TesselClient();
    TesselClient(const TesselClient&) = delete;
    TesselClient& operator=(const TesselClient&) = delete;

    void Disconnect();

    // Why the last request of this client failed; kNone after a success. Set by the requests
    // that answer a result code.
    const RequestFailure& LastFailure() const { return _lastFailure; }

    int32_t Handshake(SessionInfo& info);
    int32_t GetServiceSettings(std::map<std::string, std::string>& settings);
    int32_t SetServiceSetting(const std::string& key, const std::string& value);
    // Always empty: the process-wide token is ProductAPI::GetTesselToken().
    std::string GetTesselToken() const { return std::string(); }

    // Products, tasks and releases.
    int32_t AddOrUpdateProduct(const ProductData& product);
    int32_t MarkProductUninstalled(const ProductData& product);
    int32_t RemoveProduct(const ProductData& product);
    // Which products GetProducts asks for, named at the call:
    // `GetProducts(products, ProductQuery().detailed().installedOnly())`.
    struct ProductQuery {
        bool detail = false;  // each product's whole record
        bool installed = false;

        ProductQuery& detailed() {
            detail = true;
            return *this;
        }
        ProductQuery& installedOnly() {
            installed = true;
            return *this;
        }
    };
    // Appends to `products` only when the whole reply reads.
    int32_t GetProducts(std::vector<ProductData>& products, bool detail, bool installedOnly);
    int32_t GetProducts(std::vector<ProductData>& products, const ProductQuery& query) {
        return GetProducts(products, query.detail, query.installed);
    }
    // Replaces the record's installed file paths only when the whole reply reads.
    int32_t GetProductFiles(ProductData& product);
    int32_t DeployContentByRegistry(int64_t* taskId, const std::string& packageIdentifier,
                                    const std::string& versionCriteria,
                                    int64_t eventStreamRequestId);
    int32_t UpdateContentByRegistry(int64_t* taskId, bool keepExistingVersions,
                                    const std::string& packageIdentifier,
                                    const std::string& versionCriteria,
                                    int64_t eventStreamRequestId);
    int32_t DownloadContent(int64_t* taskId, const std::string& packageIdentifier,
                            const std::string& versionCriteria, const std::string& platform,
                            int64_t eventStreamRequestId);
    int32_t DeployPackageByPath(int64_t* taskId, const std::string& packagePath);
    int32_t UninstallProduct(const std::string& identifier, const std::string& version,
                             int64_t* taskId);
    // Writes `details` only on success.
    int32_t GetUninstallDetails(const std::string& identifier, const std::string& version,
                                UninstallDetails& details);
    int32_t CheckForUpdates(const std::string& requestContext);
    // Asks the service to check for product updates at a frequency ("manually", "hourly",
    // "daily", "weekly"); the machine's check is an administrator's, so another user's request
    // is refused (the result code of status 403).
    int32_t SetUpdateFrequency(const std::string& frequency);
    // The machine's check: its frequency's name (empty for a period no frequency gives) and
    // its period in seconds (0: no periodic check).
    int32_t GetUpdateFrequency(std::string& frequency, int& intervalSeconds);
    int32_t CancelTasks(const std::vector<int64_t>& taskIds, std::string& reply);
    int32_t CancelTask(int64_t taskId, std::string& reply);
    int32_t QueryReleasesByProduct(const std::string& identifier, const std::string& version,
                                   std::string& reply, const std::string& platform);
    int32_t QueryReleasesByReleaseUUID(const std::string& packageUUID, std::string& reply);
    int32_t DetermineInstallationViability(const std::string& packageIdentifier,
                                           const std::string& packageUUID, std::string& reply);
    int32_t GetInstallableProductPackages(const std::string& packageIdentifier, std::string& reply);
    // These two let every exception reach the caller.
    int32_t QueryGuiData(std::string& reply);
    int32_t GetPushMessages(std::string& reply);
    int32_t DevCommand(const std::map<std::string, std::string>& parameters, std::string& reply);
    int32_t DoSimpleRequest(const std::string& path, std::string& reply, int32_t actionType);

    // Accounts.
    int32_t LoginUser(const std::string& userName, const std::string& password,
                      UserAcctBase& account, const std::string& machineUser,
                      int64_t eventStreamRequestId);
    int32_t loginUserWithPasswordGrant(const std::string& userName, const std::string& password,
                                       const std::string& machineUser);
    // Raises on every failure.
    void LoginUserOAuth2(const OAuth2LoginParams& params, UserAcctBase& account,
                         const std::string& machineUser, int64_t eventStreamRequestId,
                         bool useCustomScheme);
    int32_t LogOutUser(const std::string& machineUser);
    int32_t LegacyLogOut(const std::string& machineUser);
    int32_t GetUserSession(UserAcctBase& account, const std::string& machineUser);
    int32_t RefreshUserSession(UserAcctBase& account, const std::string& machineUser);
    int32_t QueryUserOptIn(const KXSerializableObj& payload, bool& analyticsOptIn,
                           bool& trialCommConsent);

    // Key-value properties of the service; key, value and user are percent-encoded in the path.
    int32_t SetProperty(const std::string& key, const std::string& value, bool systemWide);
    int32_t GetProperty(const std::string& key, std::string& value, bool systemWide);
    int32_t RemoveProperty(const std::string& key, bool systemWide);

    // Analytics: raise on every failure.
    void StartAnalyticsSession(const KXSerializableObj& payload, std::string& sessionId);
    void EndAnalyticsSession(const KXSerializableObj& payload);
    void StoreAnalyticsEvent(const KXSerializableObj& payload);
    void SendAnalyticsHome();

    int32_t PostHelperToolStatus(const HelperToolSource& source,
                                 const HelperToolTargetContent& target,
                                 const HelperToolProgress& progress);
    int32_t PostHelperToolCompletion(const HelperToolSource& source,
                                     const HelperToolTargetContent& target,
                                     const HelperToolCompletion& completion);
    int32_t UploadSupportPackage(int64_t* taskId, const std::string& packagePath,
                                 const std::string& message, const std::string& email,
                                 const std::string& machineUser);
    // Best effort: connection failures are dropped.
    void LogMessageThroughService(const std::string& message, const std::string& componentName,
                                  const std::string& logLevel);

    // The request function shared by the property methods.
    using PropertyFunction =
        std::function<int32_t(int32_t action, std::string& reply, const std::string& value)>;
    PropertyFunction CreatePropertyFunction(const std::string& key, bool systemWide);

  private:
    using TextKeys = std::vector<std::pair<const char*, std::string>>;
    // The request procedure with text keys; the reply stored as it is.
    int32_t textRequest(const char* path, const TextKeys& keys, std::string& reply);
    // The same without keys, letting every exception of the exchange reach the caller.
    int32_t uncaughtTextRequest(const char* path, std::string& reply);
    std::string send(const std::string& path, const KXSerializable& payload, int32_t action,
                     const TesselAuthSession* session = nullptr);
    std::string sendEncrypted(const std::string& path, const KXSerializable& payload);
    // A request naming one product by its request keys; the reply is read and dropped.
    int32_t productRequest(const char* path, const ProductData& product);
    // A request for the machine user's account, read from the reply.
    int32_t accountRequest(const char* path, UserAcctBase& account, const std::string& machineUser);

    std::unique_ptr<TesselConnection> _connection;
    RequestFailure _lastFailure;
};

}  // namespace ZTL
