#pragma once

#include "foundation/json/picojson.h"
#include "messaging/KXSerializable.h"
#include "model/AnalyticsRecords.h"
#include "model/QVErrorResponse.h"

namespace Plenora {

// The client's side of the analytics records and the error record on the picojson model. The
// writers emit every field (picojson sorts the members by name). The strict readers answer
// false unless the input is an object whose required members are all present with their type
// and whose optional members, where present, have their type; every member that has its type
// is stored all the same, whatever its neighbours hold, so a reply's status is never lost to
// a missing "sessionId". Integers are JSON numbers truncated toward zero; a number outside
// the 64-bit range has the wrong type.
void WriteJson(const QvAnalyticsSession& record, picojson::object& object);
void WriteJson(const QvAnalyticsSessionEnd& record, picojson::object& object);
void WriteJson(const QvoAnalyticsEvent& record, picojson::object& object);
void WriteJson(const QvAnalyticsResponse& record, picojson::object& object);
void WriteJson(const QVErrorResponse& record, picojson::object& object);

// Every member is optional.
bool ReadStrict(const picojson::value& json, QvAnalyticsSession& record);
bool ReadStrict(const picojson::value& json, QvAnalyticsSessionEnd& record);
// "eventName" and "sessionId" are required; "parameters", when present, must be an array, and
// each element is appended however much of it reads ("key" and "value" are its required
// members), so positions stay those of the array.
bool ReadStrict(const picojson::value& json, QvoAnalyticsEvent& record);
// All three members are required.
bool ReadStrict(const picojson::value& json, QvAnalyticsResponse& record);
// All six members are required.
bool ReadStrict(const picojson::value& json, QVErrorResponse& record);

// A record as the payload of a request.
template <class Record>
class KXRecordPayload : public KXSerializable {
  public:
    explicit KXRecordPayload(const Record& record) : _record(record) {}
    bool populateJsonObject(picojson::object& object) const override {
        WriteJson(_record, object);
        return true;
    }

  private:
    const Record& _record;
};

}  // namespace Plenora
