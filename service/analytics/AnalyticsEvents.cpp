// The events the service makes itself, the machine facts of a new session and the pseudonymous
// identifiers they carry.

#include <openssl/evp.h>

#include "foundation/LocaleStrings.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/MachineIDs.h"
#include "foundation/SystemInfo.h"
#include "model/AnalyticsRecords.h"
#include "service/analytics/AnalyticsController.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "service/host/GpuNames.h"
#include "service/host/StringFunctions.h"

namespace ZT {

namespace {

const char* const kEventsLogComponent = "ZT::AnalyticsControllerBase";
// Divisor for the memory figure in collectMachineFacts. As a double it keeps the fraction until
// the cast cuts it: 17179869184 gives 16384, and 1572864 (1.5 MiB) gives 1.
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

void debugEvents(const std::string& text) {
    logTo(Logger::getSharedInstance()->getLoggingComponent(kEventsLogComponent), kLogDebug, text);
}

// Parameter values are passed as text here, so a condition travels as a word rather than as 1 or
// 0.
const char* flag(bool on) {
    return on ? "true" : "false";
}

}  // namespace

// SHA-512 of the bytes. The caller's vector is replaced only on success; after false it still
// holds what it held before.
bool AnalyticsControllerBase::digestBytes(const std::string& bytes, std::vector<uint8_t>& digest) {
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha512(), nullptr) != 1) {
        return false;
    }
    // The buffer was sized for the largest digest OpenSSL can make; cutting it to the reported
    // length keeps padding out of the hex text.
    out.resize(length);
    digest.swap(out);
    return true;
}

// Same result as an empty prefix, so a value hashed here can be compared with one hashed by the
// two-argument form with no prefix.
std::string AnalyticsControllerBase::hashIdentifier(const std::string& value) {
    return hashIdentifier(std::string(), value);
}

// The prefix is put straight before the value and both are hashed as one text: "M1" and "u" hash
// as "M1u". The same value therefore gives different results under different prefixes.
std::string AnalyticsControllerBase::hashIdentifier(const std::string& prefix,
                                                    const std::string& value) {
    // Only the value decides. Without this check a missing user id would be sent as the hash of
    // the machine id alone and look like a real user.
    if (value.empty()) {
        return std::string();
    }
    std::vector<uint8_t> digest;
    digestBytes(prefix + value, digest);
    return BytesToHexString(digest);
}

// Fills the machine fields of a session record. At kOptedOutLevel the memory, processor, graphics
// and language fields are blanked; the machine id and the system name are filled at every level.
void AnalyticsControllerBase::collectMachineFacts(AnalyticsSessionDetails& details, int32_t level) {
    SystemInfo info;
    info.queryInfo();
    // The identifier enters the record as read; hashing happens later, in toQvAnalyticsEvent.
    details.machineId = MachineIDs::QVGetOSInstallationIdentifier(std::string());
    const bool optedOut = level == kOptedOutLevel;
    if (optedOut) {
        // Written out rather than skipped, so a record that already held values does not keep them
        // for an opted-out user.
        details.machineRam = 0;
        details.cpuCores = 0;
        details.cpuName.clear();
    } else {
        details.machineRam =
            static_cast<int64_t>(static_cast<double>(info.getMemory()) / kBytesPerMiB);
        details.cpuCores = info.getNumCpus();
        details.cpuName = info.getCpuName();
    }
    details.cpuSpeed = 0;  // never measured
    details.machineOsName = kOsNamePrefix + info.getOS();
    if (optedOut) {
        details.gpuName.clear();
        details.machineOsLanguage.clear();
    } else {
        details.gpuName = GetGpuNames();
        details.machineOsLanguage = Locale::OSLocale::Get();
    }
}

// Builds the session-start event from the record. The session id comes from the argument, not from
// d.sessionId, which is not read here.
Plenora::QvoAnalyticsEvent AnalyticsController::toQvAnalyticsEvent(const AnalyticsSessionDetails& d,
                                                                   const std::string& sessionId,
                                                                   int32_t commOptedOut,
                                                                   int32_t optedOut) {
    debugEvents("AnalyticsController::toQvAnalyticsEvent(), entering");
    Plenora::QvoAnalyticsEvent event;
    event.eventName = std::string(kEventNamePrefix) + "analytics.sessionStart";
    event.sessionId = sessionId;
    event.addParameter("product.name", d.productId);
    event.addParameter("product.authClass", kServiceBundleIdentifier);
    event.addParameter("product.build", d.buildDescription);
    event.addParameter("product.version.major", std::to_string(d.versionMajor));
    event.addParameter("product.version.minor", std::to_string(d.versionMinor));
    event.addParameter("product.version.bug", std::to_string(d.versionBug));
    event.addParameter("product.version.build", std::to_string(d.versionBuild));
    event.addParameter("product.stage", d.productBuildType);
    event.addParameter("product.language", d.productLocale);
    // Blanked facts are still sent: an opted-out record yields "0" cores and an empty name, so the
    // set of hardware parameters stays the same.
    event.addParameter("system.hardware.cpu.cores", std::to_string(d.cpuCores));
    event.addParameter("system.hardware.cpu.speed", std::to_string(d.cpuSpeed));
    event.addParameter("system.hardware.cpu.name", d.cpuName);
    event.addParameter("system.hardware.gpu.name", d.gpuName);
    event.addParameter("system.hardware.id", hashIdentifier(d.machineId));
    event.addParameter("system.hardware.memory", std::to_string(d.machineRam));
    event.addParameter("system.os", d.machineOsName);
    // Hashed behind the machine id, so one user on two machines shows as two ids; the next
    // parameter leaves the machine out and is the same on both.
    event.addParameter("user.id", hashIdentifier(d.machineId, d.userId));
    event.addParameter("user.nohardware.id", hashIdentifier(std::string(), d.userId));
    event.addParameter("user.language", d.machineOsLanguage);
    // The arguments say opted out and the parameters say opted in, so the sense is turned round: 0
    // becomes "true", anything else "false".
    event.addParameter("opted.in.analytics", flag(optedOut == 0));
    event.addParameter("opted.in.marketing", flag(commOptedOut == 0));
    // The readable user id goes out only with marketing consent; without it the event carries the
    // user id in hashed form alone.
    if (commOptedOut == 0) {
        debugEvents("adding unhashed user id to analytics data");
        event.addParameter("user.unhashedquillonid", d.userId);
    }
    return event;
}

Plenora::QvoAnalyticsEvent AnalyticsControllerBase::toQvSessionEndEvent(
    const Plenora::QvAnalyticsSessionEnd& end) {
    Plenora::QvoAnalyticsEvent event;
    event.eventName = std::string(kEventNamePrefix) + "analytics.sessionEnd";
    event.sessionId = end.sessionId;
    // For other sessions the parameter is left out entirely, so a missing count differs from a
    // count of 0.
    if (end.isPellix) {
        event.addParameter("pellix.features.used", std::to_string(end.pellixFeaturesUsed));
    }
    return event;
}

}  // namespace ZT
