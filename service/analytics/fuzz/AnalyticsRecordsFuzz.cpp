// Analytics requests from arbitrary bytes: the session, session-end and event readers must not
// crash, and every event they give must turn into an upload line that reads back as JSON with
// the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/json/Reader.h"
#include "model/AnalyticsRecords.h"
#include "service/analytics/AnalyticsControllerBase.h"
#include "service/analytics/Db2Jsonl.h"

namespace {

std::string text(const rapidjson::Value& value) {
    if (!value.IsString()) {
        std::abort();
    }
    return std::string(value.GetString(), value.GetStringLength());
}

// The line's event must carry exactly these values; a key given twice keeps its first place and
// takes its last value.
void checkLine(const Plenora::QvoAnalyticsEvent& event, int64_t timeStamp) {
    Db2Jsonl::Params params;
    for (const auto& item : event.parameters) {
        params.emplace_back(item.key, item.value);
    }
    const std::string line = Db2Jsonl::eventToJsonLine(event.sessionId, event.eventName,
                                                       timeStamp, params);
    if (line.find('\n') != std::string::npos) {
        std::abort();  // one event, one line
    }
    rapidjson::Document document;
    document.Parse(line.data(), line.size());
    if (document.HasParseError() || !document.IsObject() || document.MemberCount() != 1) {
        std::abort();
    }
    const rapidjson::Value& body = document["event"];
    if (!body.IsObject() || body.MemberCount() != 4 || text(body["name"]) != event.eventName ||
        text(body["sessionId"]) != event.sessionId || !body["timeStamp"].IsNumber() ||
        body["timeStamp"].GetDouble() != static_cast<double>(timeStamp)) {
        std::abort();
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& param : params) {
        bool replaced = false;
        for (auto& seen : expected) {
            if (seen.first == param.first) {
                seen.second = param.second;
                replaced = true;
            }
        }
        if (!replaced) {
            expected.push_back(param);
        }
    }
    const rapidjson::Value& members = body["params"];
    if (!members.IsObject() || members.MemberCount() != expected.size()) {
        std::abort();
    }
    size_t i = 0;
    for (auto member = members.MemberBegin(); member != members.MemberEnd(); ++member, ++i) {
        if (text(member->name) != expected[i].first || text(member->value) != expected[i].second) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    Plenora::QvAnalyticsSession session;
    Plenora::QvAnalyticsSessionEnd end;
    Plenora::QvoAnalyticsEvent event;
    const bool parsed = session.initWithJson(input);
    // The readers are lenient: any one JSON object reads, whatever its members.
    if (end.initWithJson(input) != parsed || event.initWithJson(input) != parsed) {
        std::abort();
    }
    // Written and read again, a record keeps its values.
    Plenora::QvoAnalyticsEvent again;
    if (!again.initWithJson(event.toJson()) || !(again.parameters == event.parameters) ||
        again.eventName != event.eventName || again.sessionId != event.sessionId) {
        std::abort();
    }
    Plenora::QvAnalyticsSession sessionAgain;
    if (!sessionAgain.initWithJson(session.toJson()) ||
        sessionAgain.versionMajor != session.versionMajor ||
        sessionAgain.hostSignature != session.hostSignature) {
        // Integers beyond 2^53 lose digits on the way through a double; all others survive.
        const int64_t limit = int64_t(1) << 53;
        if (session.versionMajor > -limit && session.versionMajor < limit) {
            std::abort();
        }
    }

    // The resource's check of "parameters" never throws, and what it lets pass reads as one
    // item per array element.
    json::Object object;
    std::string error;
    if (ZT::ParseJsonObject(input, object)) {
        if (Plenora::QvoAnalyticsEvent::checkParameters(object, error)) {
            const json::Object::const_iterator member = object.Find("parameters");
            if (member != object.end() &&
                static_cast<const json::Array&>(member->element).Size() != event.parameters.size()) {
                std::abort();
            }
        } else if (error.empty()) {
            std::abort();
        }
    }

    checkLine(event, session.versionMajor);
    checkLine(ZT::AnalyticsControllerBase::toQvSessionEndEvent(end), end.pellixFeaturesUsed);
    return 0;
}
