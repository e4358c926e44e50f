/*
 * Parses JSON reply text and copies the members it finds into the caller's records, numbers and
 * flags. ReadHandshake and ReadOptIn get their JSON from TesselCommandResponse, the others from
 * the local parse helper, whose value stays usable after a syntax error. Many shape checks are
 * left to picojson: its typed get throws on a mismatch, and looking up an absent key in an object
 * gives a null value, so a missing member fails at the next typed get. The handshake writes to the
 * caller as it goes, while the product, file and uninstall readers collect into a local and hand
 * it over at the end.
 */
#include "messaging/client/TesselReplies.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "foundation/json/picojson.h"
#include "messaging/TesselCommand.h"
#include "messaging/client/ProductAPI.h"
#include "model/ProductData.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

// A string as it stands, any other value in its JSON text form.
std::string asText(const picojson::value& value) {
    // Only an empty JSON string gives empty text: null becomes "null" and 7 becomes "7". The
    // emptiness tests in ReadHandshake and ReadProducts rest on this.
    return value.is<std::string>() ? value.get<std::string>() : value.serialize();
}

// Drops the fraction and clamps to the int32 range, because casting a double outside that range is
// undefined behaviour. 8080.9 gives 8080, 1e19 gives 2147483647, and infinities land on the nearer
// limit.
int32_t truncateToInt32(double number) {
    // NaN needs its own exit: fmin and fmax pass over a NaN operand, so the clamp would turn it
    // into a limit.
    if (std::isnan(number)) {
        return 0;
    }
    const double clamped =
        std::fmax(std::fmin(std::trunc(number), std::numeric_limits<int32_t>::max()),
                  std::numeric_limits<int32_t>::min());
    return static_cast<int32_t>(clamped);
}

// The 64-bit counterpart of truncateToInt32, with the limits tested before the cast instead of
// clamped as doubles.
int64_t truncateToInt64(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    // 2^63 is exact as a double; the largest int64 is not.
    if (number >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (number <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(number);
}

// The returned reference points into `object`, so it lasts only as long as that object does. A
// member that is present but null counts as found.
const picojson::value& requireMember(const picojson::object& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw std::runtime_error("missing field");
    }
    return found->second;
}

// Fills the settings in table order and stops at the first member that is absent or not a string,
// without throwing. With "urlProfile" missing, urlIdP and urlStore are stored, but o2ClientId and
// o2ClientSec are skipped even if present, so reordering the table changes the result.
void readWebSettings(const picojson::object& webConfig, SessionInfo::VeltroSettings& settings) {
    const auto qv = webConfig.find("qv");
    if (qv == webConfig.end() || !qv->second.is<picojson::object>()) {
        return;
    }
    const picojson::object& fields = qv->second.get<picojson::object>();
    const struct {
        const char* name;
        std::string* target;
    } members[] = {{"urlIdP", &settings.urlIdP},
                   {"urlStore", &settings.urlStore},
                   {"urlProfile", &settings.urlProfile},
                   {"o2ClientId", &settings.o2ClientId},
                   {"o2ClientSec", &settings.o2ClientSec}};
    for (const auto& member : members) {
        const auto found = fields.find(member.name);
        if (found == fields.end() || !found->second.is<std::string>()) {
            return;  // the settings read so far stay
        }
        *member.target = found->second.get<std::string>();
    }
}

// The parsed reply and whether the text held a syntax error.
struct Parsed {
    // After a syntax error this still holds the members read up to that point, which ReadTaskId
    // relies on.
    picojson::value value;
    bool syntaxError;
};

Parsed parse(const std::string& reply) {
    Parsed parsed;
    parsed.syntaxError = !picojson::parse(parsed.value, reply).empty();
    return parsed;
}

}  // namespace

void TesselReplies::ReadHandshake(const std::string& reply, SessionInfo& info, bool& tokenRead) {
    tokenRead = false;
    // Owns the parsed tree; the object reference and iterators below point into it, so it must
    // live to the end of the method.
    const std::unique_ptr<picojson::value> value = TesselCommandResponse(reply).createJsonValue();
    if (!value) {
        throw std::runtime_error("parse error");
    }
    if (!value->is<picojson::object>()) {
        throw std::runtime_error("is<object>()");
    }
    const picojson::object& object = value->get<picojson::object>();
    info.apiVersion = asText(requireMember(object, "tessel.api.version"));
    if (info.apiVersion.empty()) {
        throw std::runtime_error("invalid api version");
    }
    info.sessionToken = asText(requireMember(object, "tessel.session"));
    // Set before the emptiness test, so that the caller learns of the token even when that test
    // throws.
    tokenRead = true;
    if (info.sessionToken.empty()) {
        throw std::runtime_error("invalid token");
    }
    // Both ports are optional and keep their earlier value when absent, but one that is present
    // and not a number throws.
    const auto httpPort = object.find("http-port");
    if (httpPort != object.end()) {
        info.httpPort = truncateToInt32(httpPort->second.get<double>());
    }
    const auto wsPort = object.find("ws-port");
    if (wsPort != object.end()) {
        info.wsPort = truncateToInt32(wsPort->second.get<double>());
    }
    const struct {
        const char* name;
        std::string* target;
    } texts[] = {{"tessel.app.version", &info.serviceVersion},
                 {"tessel.buildstamp", &info.buildStamp},
                 {"tessel.db.version", &info.dbVersion},
                 {"tessel.db.reset", &info.dbResetNotice}};
    for (const auto& text : texts) {
        const auto found = object.find(text.name);
        if (found != object.end()) {
            *text.target = asText(found->second);
        }
    }
    // The block as a whole may be absent. Once present it must be an object with three string
    // members, while the settings read last are optional.
    const auto webConfig = object.find("webConfig");
    if (webConfig != object.end()) {
        const picojson::object& config = webConfig->second.get<picojson::object>();
        info.serviceVariation = requireMember(config, "serviceVariation").get<std::string>();
        info.authToken = requireMember(config, "authToken").get<std::string>();
        info.endpointUrl = requireMember(config, "endpointUrl").get<std::string>();
        readWebSettings(config, info.webSettings);
    }
}

int32_t TesselReplies::ReadTaskId(const std::string& reply, int64_t* taskId, bool topLevel) {
    const Parsed parsed = parse(reply);
    // The nested form throws here when the reply is not an object; an absent "taskRecord" gives
    // null and is caught by the next test.
    const picojson::value& holder = topLevel ? parsed.value : parsed.value.get("taskRecord");
    if (!holder.is<picojson::object>()) {
        throw std::runtime_error("reply holds no task record");
    }
    // The syntax error is not looked at yet, so a cut-off reply can still yield its id:
    // {"taskRecord":{"taskId":12 stores 12 and then returns -2. An absent id throws.
    const int64_t id = truncateToInt64(holder.get("taskId").get<double>());
    if (taskId != nullptr) {
        *taskId = id;
        // A top-level id that was asked for counts as success even after a syntax error; -2 is
        // left for the nested form or a null `taskId`.
        if (topLevel) {
            return 0;
        }
    }
    return parsed.syntaxError ? -2 : 0;
}

void TesselReplies::ReadProducts(const std::string& reply, bool detail,
                                 std::vector<ProductData>& products) {
    const Parsed parsed = parse(reply);
    if (parsed.syntaxError) {
        return;
    }
    // Collected apart from `products`, so an element that throws halfway leaves the caller's list
    // as it was.
    std::vector<ProductData> read;
    for (const picojson::value& element : parsed.value.get("products").get<picojson::array>()) {
        const picojson::object& fields = element.get<picojson::object>();
        ProductData product;
        if (detail) {
            // The detailed form takes whichever requested keys are present and accepts values of
            // any type as text.
            for (const std::string& key : ProductData::GetRequestKeys(false)) {
                const auto found = fields.find(key);
                if (found != fields.end()) {
                    const std::string text = asText(found->second);
                    if (!text.empty()) {
                        product.SetValue(key, text);
                    }
                }
            }
        } else {
            // The brief form is stricter: these three must be strings when present, or the whole
            // reading throws.
            for (const char* key : {"identifier", "version", "display_name"}) {
                const auto found = fields.find(key);
                if (found != fields.end()) {
                    const std::string& text = found->second.get<std::string>();
                    if (!text.empty()) {
                        product.SetValue(key, text);
                    }
                }
            }
            // A numeric type is stored as whole decimal text, so 4.0 becomes "4"; any other JSON
            // type becomes "-1", and an absent member sets nothing.
            const auto type = fields.find("product_type");
            if (type != fields.end()) {
                product.SetValue(
                    "product_type",
                    type->second.is<double>()
                        ? Utils::Int64ToString(truncateToInt64(type->second.get<double>()))
                        : std::string("-1"));
            }
        }
        if (product.HasValue("identifier") && product.HasValue("version")) {
            read.push_back(product);
        }
    }
    products.insert(products.end(), read.begin(), read.end());
}

bool TesselReplies::ReadProductFiles(const std::string& reply, std::vector<std::string>& files) {
    const Parsed parsed = parse(reply);
    if (parsed.syntaxError) {
        return false;
    }
    std::vector<std::string> read;
    for (const picojson::value& file : parsed.value.get("files").get<picojson::array>()) {
        const std::string& path = file.get<std::string>();
        if (!path.empty()) {
            read.push_back(path);
        }
    }
    // Replaces what the caller's list held, unlike ReadProducts, which appends. A non-string
    // element throws before this point.
    files.swap(read);
    return true;
}

bool TesselReplies::ReadUninstallDetails(const std::string& reply,
                                         TesselClient::UninstallDetails& details) {
    const Parsed parsed = parse(reply);
    if (parsed.syntaxError) {
        return false;
    }
    const picojson::value& value = parsed.value;
    TesselClient::UninstallDetails read;
    read.canUninstall = value.get("canUninstall").get<bool>();
    read.displayName = value.get("displayName").get<std::string>();
    // A missing installer gives null, and the lookup of "path" on it then throws, so the installer
    // is required like the other members.
    const picojson::value& installer = value.get("primaryInstaller");
    read.primaryInstallerPath = installer.get("path").get<std::string>();
    read.primaryInstallerArgs = installer.get("args").get<std::string>();
    for (const picojson::value& file : value.get("filesToExecute").get<picojson::array>()) {
        read.filesToExecute.emplace_back(file.get("path").get<std::string>(),
                                         file.get("args").get<std::string>());
    }
    for (const picojson::value& file : value.get("filesToRemove").get<picojson::array>()) {
        read.filesToRemove.push_back(file.get<std::string>());
    }
    details = read;
    return true;
}

void TesselReplies::ReadOptIn(const std::string& reply, bool& analyticsOptIn,
                              bool& trialCommConsent) {
    const std::unique_ptr<picojson::value> value = TesselCommandResponse(reply).createJsonValue();
    if (!value || !value->is<picojson::object>()) {
        return;
    }
    const picojson::object& fields = value->get<picojson::object>();
    const auto optIn = fields.find("analyticsOptIn");
    // A flag of the wrong type ends the reading before the consent is looked at, while an absent
    // one does not: {"analyticsOptIn":1,"userTrialCommConsent":true} changes neither, but without
    // the first member the consent is stored.
    if (optIn != fields.end()) {
        if (!optIn->second.is<bool>()) {
            return;
        }
        analyticsOptIn = optIn->second.get<bool>();
    }
    const auto consent = fields.find("userTrialCommConsent");
    if (consent != fields.end() && consent->second.is<bool>()) {
        trialCommConsent = consent->second.get<bool>();
    }
}

void TesselReplies::ReadAnalyticsSessionId(const std::string& reply, std::string& sessionId) {
    const Parsed parsed = parse(reply);
    if (parsed.syntaxError) {
        return;
    }
    // Valid JSON without a string "sessionId" throws here, before the assignment, so the caller's
    // id stays.
    sessionId = parsed.value.get("sessionId").get<std::string>();
}

int32_t TesselReplies::ReadPropertyValue(const std::string& reply, std::string& value) {
    const Parsed parsed = parse(reply);
    // A reply of another shape is a failed request, never an exception for the caller.
    if (parsed.syntaxError || !parsed.value.is<picojson::object>()) {
        return -1;
    }
    // The object test above has to come first, since looking up a key in anything else throws. An
    // absent member gives null and ends as -1.
    const picojson::value& member = parsed.value.get("value");
    if (!member.is<std::string>()) {
        return -1;
    }
    value = member.get<std::string>();
    return 0;
}

}  // namespace ZTL
