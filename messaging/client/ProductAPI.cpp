/*
 * Holds the process-wide state behind the static ProductAPI calls: the session token, the
 * analytics id and the setup balance count. One mutex guards these three, and each accessor takes
 * it just long enough to copy or change a value, so callers get copies rather than references into
 * guarded state. The analytics id is loaded from a JSON preference file on the first request and
 * served from memory afterwards. The product record stands apart: GetProductData hands out a
 * reference, and the mutex does not cover what callers do with it.
 */
#include "messaging/client/ProductAPI.h"

#include <atomic>

#include "foundation/Mutex.h"
#include "foundation/PlatformLocations.h"
#include "foundation/Uuid.h"
#include "foundation/json/picojson.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"

namespace ZTL {

const char* const ProductAPI::kAPIVersion = "2.0";

namespace {

ZT::Mutex& lock() {
    static ZT::Mutex mutex(true);
    return mutex;
}

std::string gTesselToken;
std::string gAnalyticsUUID;
int32_t gSetupReleaseBalancer = 0;
// Read and set outside the lock: two first calls at once may both read the file, and they store
// the same result.
std::atomic<bool> sHasCheckedForAnalytics{false};

// The preference file's entries of type "std::string" and "bool" as texts.
std::map<std::string, std::string> readPreferenceValues(const std::string& text) {
    std::map<std::string, std::string> values;
    picojson::value root;
    // picojson::parse returns an error text, so a non-empty result means the file did not parse;
    // the caller then sees an empty map, the same as for a file without entries.
    if (!picojson::parse(root, text).empty()) {
        return values;
    }
    // The typed get calls raise an exception when a member has another type than expected, which
    // GetAnonymousAnalyticsUUID catches. Entries of other types are skipped, and a repeated key
    // keeps its last value.
    for (const picojson::value& entry : root.get("values").get<picojson::array>()) {
        const std::string& key = entry.get("key").get<std::string>();
        const std::string& type = entry.get("type").get<std::string>();
        if (type == "std::string") {
            values[key] = entry.get("value").get<std::string>();
        } else if (type == "bool") {
            values[key] = entry.get("value").get<bool>() ? "true" : "false";
        }
    }
    return values;
}

}  // namespace

void SessionInfo::VeltroSettings::clear() {
    urlIdP.clear();
    urlStore.clear();
    urlProfile.clear();
    o2ClientId.clear();
    o2ClientSec.clear();
}

void SessionInfo::Clear() {
    apiVersion.clear();
    sessionToken.clear();
    httpPort = 0;
    wsPort = 0;
    serviceVersion.clear();
    buildStamp.clear();
    dbVersion.clear();
    dbResetNotice.clear();
    serviceVariation.clear();
    authToken.clear();
    endpointUrl.clear();
    webSettings.clear();
}

std::string ProductAPI::GetTesselToken() {
    ZT::ScopedLock guard(lock());
    return gTesselToken;
}

void ProductAPI::SetTesselToken(const std::string& token) {
    ZT::ScopedLock guard(lock());
    gTesselToken = token;
}

void ProductAPI::DebugLog(const std::string&, ProductData&) {}

int32_t ProductAPI::GetServiceSettings(std::map<std::string, std::string>& settings) {
    settings.clear();
    return 0;
}

int32_t ProductAPI::SetServiceSetting(const std::string&, const std::string&) {
    return 0;
}

std::string ProductAPI::GetPathToAnalyticsConfig() {
    std::string base;
    ZT::PlatformLocations::getUserAppSupportDir(base);
    const std::string folder = base + "/Veltro/Configs";
    FileUtils::Makedirs(folder);
    return folder + "/analytics.cfg";
}

std::string ProductAPI::GetAnonymousAnalyticsUUID() {
    if (!sHasCheckedForAnalytics) {
        try {
            std::string text;
            FileUtils::ReadTextFile(GetPathToAnalyticsConfig(), text);
            const std::map<std::string, std::string> values = readPreferenceValues(text);
            ZT::ScopedLock guard(lock());
            const auto uuid = values.find("raw.user.uuid");
            gAnalyticsUUID = uuid == values.end() ? std::string() : uuid->second;
            // Disabling wins over a stored id: with "raw.user.uuid" set to "ab" and the bool
            // "raw.disable" true, which arrives here as the text "true", the result is empty.
            const auto disable = values.find("raw.disable");
            if (disable != values.end() && disable->second == "true") {
                gAnalyticsUUID.clear();
            }
        } catch (const std::exception&) {
            // A damaged file leaves the id as it was.
        }
        // Set after a failed read as well, so a damaged file is not parsed again on each call, and
        // set last, so a thread that sees true finds the id already stored.
        sHasCheckedForAnalytics = true;
    }
    ZT::ScopedLock guard(lock());
    return gAnalyticsUUID;
}

int32_t ProductAPI::CreateNewAnalyticsConfig(std::string&) {
    return 0;
}

std::string ProductAPI::CreateUUID() {
    try {
        return ZT::GenerateUUIDString();
    } catch (const std::exception&) {
        return std::string();
    }
}

int32_t ProductAPI::IncrementSetupBalancer() {
    ZT::ScopedLock guard(lock());
    return ++gSetupReleaseBalancer;
}

// Reports reachedZero just for the call that takes the count from 1 to 0. From 2, the first call
// returns 1 with false, the second 0 with true, and a third stays at 0 with false, so the count
// never goes negative here.
int32_t ProductAPI::DecrementSetupBalancer(bool& reachedZero) {
    reachedZero = false;
    ZT::ScopedLock guard(lock());
    if (gSetupReleaseBalancer > 0) {
        --gSetupReleaseBalancer;
        reachedZero = gSetupReleaseBalancer == 0;
    }
    return gSetupReleaseBalancer;
}

bool ProductAPI::IsSetupBalancerAtZero() {
    ZT::ScopedLock guard(lock());
    return gSetupReleaseBalancer == 0;
}

void ProductAPI::ForceZeroSetupBalance() {
    ZT::ScopedLock guard(lock());
    gSetupReleaseBalancer = 0;
}

ProductData& ProductAPI::GetProductData() {
    static ProductData product;
    return product;
}

}  // namespace ZTL
