/*
 * Converts an activity task and its nested context to and from JSON objects, using the same keys
 * in both directions. Writing sets every key; reading passes each value through small helpers that
 * ignore whether the conversion worked, so a missing or mistyped value does not fail the read. The
 * exception is a "context" that is present but no object. A key renamed on one side must be
 * renamed on the other.
 */
#include "cli/TesselActivityTask.h"

#include "foundation/json/GetJsonType.h"

namespace {

// Integers travel as JSON numbers and are read truncated toward zero.
void readInteger(const json::Object& object, const char* name, int64_t& field) {
    GetJsonType<json::Number>(name, field, object);
}

void readNumber(const json::Object& object, const char* name, double& field) {
    GetJsonType<json::Number>(name, field, object);
}

void readText(const json::Object& object, const char* name, std::string& field) {
    GetJsonType<json::String>(name, field, object);
}

}  // namespace

bool TesselActivityTask::Context::populateJsonObject(json::Object& object) const {
    object["identifier"] = json::String(identifier);
    // A double holds integers exactly only up to 2^53: 9007199254740993 would be written as
    // 9007199254740992. The same holds for the other integer fields.
    object["numWorkItems"] = json::Number(static_cast<double>(numWorkItems));
    object["requestTypeId"] = json::Number(static_cast<double>(requestTypeId));
    object["totalBytesForAllPayloads"] = json::Number(static_cast<double>(totalBytesForAllPayloads));
    object["workItemIdx"] = json::Number(static_cast<double>(workItemIdx));
    return true;
}

bool TesselActivityTask::Context::initWithJsonObject(const json::Object& object) {
    readText(object, "identifier", identifier);
    readInteger(object, "numWorkItems", numWorkItems);
    readInteger(object, "requestTypeId", requestTypeId);
    readInteger(object, "totalBytesForAllPayloads", totalBytesForAllPayloads);
    readInteger(object, "workItemIdx", workItemIdx);
    return true;
}

bool TesselActivityTask::populateJsonObject(json::Object& object) const {
    // Filled apart and checked first, so a context that fails leaves the caller's object
    // untouched.
    json::Object contextObject;
    if (!context.populateJsonObject(contextObject)) {
        return false;
    }
    object["context"] = contextObject;
    object["currentStage"] = json::String(currentStage);
    object["currentStageIdx"] = json::Number(static_cast<double>(currentStageIdx));
    object["eventStreamRequestId"] = json::Number(static_cast<double>(eventStreamRequestId));
    object["numOfStages"] = json::Number(static_cast<double>(numOfStages));
    object["percentComplete"] = json::Number(percentComplete);
    object["progress"] = json::Number(progress);
    // Already a double, like progress and total, so it needs no cast and is read back without
    // truncation.
    object["taskId"] = json::Number(taskId);
    object["total"] = json::Number(total);
    object["type"] = json::String(type);
    return true;
}

bool TesselActivityTask::initWithJsonObject(const json::Object& object) {
    const json::Object::const_iterator found = object.Find("context");
    // The context is optional; without the key its fields keep their values.
    if (found != object.End()) {
        json::Object contextObject;
        // Comes before the other reads, so a false result leaves the task unchanged.
        if (!GetJsonType<json::Object>(contextObject, found->element)) {
            return false;
        }
        context.initWithJsonObject(contextObject);
    }
    readText(object, "currentStage", currentStage);
    readInteger(object, "currentStageIdx", currentStageIdx);
    readInteger(object, "eventStreamRequestId", eventStreamRequestId);
    readInteger(object, "numOfStages", numOfStages);
    readNumber(object, "percentComplete", percentComplete);
    readNumber(object, "progress", progress);
    readNumber(object, "taskId", taskId);
    readNumber(object, "total", total);
    readText(object, "type", type);
    return true;
}
