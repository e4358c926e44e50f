#pragma once

#include <cstdint>
#include <map>
#include <string>

class KXSerializableObj;

namespace ZTL {

class ProductData;

// The handshake reply of the service.
class SessionInfo {
  public:
    class VeltroSettings {
      public:
        void clear();

        std::string urlIdP;
        std::string urlStore;
        std::string urlProfile;
        std::string o2ClientId;
        std::string o2ClientSec;
    };

    void Clear();

    std::string apiVersion;
    std::string sessionToken;
    int32_t httpPort = 0;
    int32_t wsPort = 0;
    std::string serviceVersion;
    std::string buildStamp;
    std::string dbVersion;
    // Set when the service's product database started empty (damaged, no backup to restore).
    std::string dbResetNotice;
    std::string serviceVariation;
    std::string authToken;
    std::string endpointUrl;
    VeltroSettings webSettings;
};

// The keys of the client information that AddClientInfoToPayload adds.
extern const char* const kTesselClientSessionKey;                // "tessel.session"
extern const char* const kClientProcessIdKey;                    // "client_pid"
extern const char* const kTesselClientUserKey;                   // "username"
extern const char* const kTesselClientApplicationIdentifierKey;  // "appidentifier"
extern const char* const kTesselClientApplicationNameKey;        // "appname"
extern const char* const kTesselClientApplicationVersionKey;     // "appversion"

struct ProductHostDetails {
    std::string name;
    std::string version;
};

// Process-wide half of the client library: the product handshake, the client-session token, the
// client's identity on every payload and a few local services. Every operation may be called from
// any thread; the lock is held only to copy or change one value, never across a round trip.
class ProductAPI {
  public:
    static const char* const kAPIVersion;  // "2.0"

    // 0 on success, otherwise a result code (see ResultCodes.h).
    static int32_t Handshake(SessionInfo& info);
    static bool EnsureClientSession();
    static std::string GetTesselToken();
    static void SetTesselToken(const std::string& token);
    // The session token (when held), the process id and the user; then the program's identity
    // when CurrentHost sends it.
    static KXSerializableObj& AddClientInfoToPayload(KXSerializableObj& payload);

    static void DebugLog(const std::string& message, ProductData& product);
    // The process's one product record: made on the first call (from any thread), kept until
    // the process exits.
    static ProductData& GetProductData();
    // Replaces the CurrentHost record (name as identifier and name) when it sends its identity;
    // does nothing otherwise.
    static void SetProductHostDetails(const ProductHostDetails& details);
    static int32_t GetServiceSettings(std::map<std::string, std::string>& settings);
    static int32_t SetServiceSetting(const std::string& key, const std::string& value);

    // "<user data folder>/Veltro/Configs/analytics.cfg"; the folders are created when missing.
    static std::string GetPathToAnalyticsConfig();
    // Read from "analytics.cfg" once per process; empty when absent or disabled.
    static std::string GetAnonymousAnalyticsUUID();
    static int32_t CreateNewAnalyticsConfig(std::string& text);
    static std::string CreateUUID();

    static int32_t IncrementSetupBalancer();
    static int32_t DecrementSetupBalancer(bool& reachedZero);
    static bool IsSetupBalancerAtZero();
    static void ForceZeroSetupBalance();
};

}  // namespace ZTL
