/*
 * Holds what is known of an accepted task and writes only its id and description to JSON; job,
 * cancel flag and owner are left out.
 */
#include "service/tasks/TesselTaskRecord.h"

#include "foundation/json/Elements.h"

namespace ZT {

TesselTaskRecord::TesselTaskRecord(int64_t taskId, const std::string& description,
                                   const RefPtr<Job>& job)
    : _taskId(taskId), _description(description), _job(job) {}

bool TesselTaskRecord::populateJsonObject(json::Object& object) const {
    // Ids above 2^53 would lose digits in a double.
    object["taskId"] = json::Number(static_cast<double>(_taskId));
    object["description"] = json::String(_description);
    return true;
}

}  // namespace ZT
