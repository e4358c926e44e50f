/*
 * Builds the line in two steps: QvAnalyticsPayload fills a JSON object tree, which is then
 * converted to a rapidjson document and written out.
 */
#include "service/analytics/Db2Jsonl.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/json/JsonConversions.h"
#include "service/analytics/QvAnalyticsPayload.h"

std::string Db2Jsonl::eventToJsonLine(const std::string& sessionId, const std::string& name,
                                      int64_t timeStamp, const Params& params) {
    Plenora::QvAnalyticsPayload payload;
    payload.event.name = name;
    payload.event.params.items = params;
    payload.event.sessionId = sessionId;
    payload.event.timeStamp = timeStamp;
    json::Object object;
    payload.populateJsonObject(object);
    // Whole numbers become integers on the way, so the time stamp has no fraction.
    rapidjson::Document document;
    ZT::cajunDocToRapidDoc(object, document);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer adds no white space and escapes line feeds inside strings, so a parameter value
    // with several lines still yields a single line.
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
