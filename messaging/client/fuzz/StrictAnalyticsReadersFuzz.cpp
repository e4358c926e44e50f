// Arbitrary text through the analytics client's strict readers, and as the reply body of a
// failed request: nothing crashes and nothing throws, since the client promises its callers
// errors, never exceptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json/picojson.h"
#include "messaging/client/AnalyticsRecordsJson.h"
#include "messaging/client/ServiceClientBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    picojson::value json;
    picojson::parse(json, text);

    Plenora::QvAnalyticsResponse response;
    Plenora::ReadStrict(json, response);
    Plenora::QVErrorResponse error;
    Plenora::ReadStrict(json, error);
    Plenora::QvoAnalyticsEvent event;
    Plenora::ReadStrict(json, event);
    Plenora::QvAnalyticsSession session;
    Plenora::ReadStrict(json, session);
    Plenora::QvAnalyticsSessionEnd end;
    Plenora::ReadStrict(json, end);

    TesselConnectionException failure(TesselConnectionException::kBadParams, text, 400);
    failure.setDetail(text);
    const Plenora::QVErrorResponse carried = Plenora::ServiceClientBase::getErrorResponse(failure);
    static_cast<void>(carried);
    return 0;
}
