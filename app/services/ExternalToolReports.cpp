/*
 * Reads the helper's JSON reports into typed fields. initWithJsonObject reads the shared members
 * first and then calls the subclass's readMembers, whose result decides whether the whole report
 * is readable. After a false result some fields may already be filled, so callers must drop the
 * report.
 */
#include "app/services/ExternalToolReports.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

namespace {

bool stringMember(const json::Object& object, const char* name, std::string& text) {
    return GetJsonType<json::String, std::string>(name, text, object);
}

bool toDecimal(const std::string& text, int64_t& value) {
    try {
        // The cast takes the whole text or throws: "7" converts, while "7 " and an empty text do
        // not. The value is assigned only on success.
        value = boost::lexical_cast<int64_t>(text);
        return true;
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
}

}  // namespace

bool ExternalToolReport::initWithJsonObject(const json::Object& object) {
    readText(object, "tool_operation", _operation);
    readText(object, "tool_sourceDetails", _sourceDetails);
    readText(object, "tool_targetIdentifier", _targetIdentifier);
    readText(object, "tool_targetVersion", _targetVersion);
    std::string taskId;
    if (stringMember(object, "tool_taskId", taskId)) {
        // The id may arrive with quotes inside the string itself; "-101" in its own quotes becomes
        // -101 here. Without this step the conversion would fail on them.
        taskId.erase(std::remove(taskId.begin(), taskId.end(), '"'), taskId.end());
        if (!toDecimal(taskId, _taskId)) {
            return false;
        }
    }
    return readMembers(object);
}

bool ExternalToolReport::readDecimal(const json::Object& object, const char* name,
                                     int64_t& value) {
    std::string text;
    // An absent member is a success that leaves the value alone; only a present text is converted.
    return !stringMember(object, name, text) || toDecimal(text, value);
}

bool ExternalToolReport::readFlag(const json::Object& object, const char* name, bool& value) {
    std::string text;
    if (!stringMember(object, name, text)) {
        return true;
    }
    // Words such as "true" are rejected rather than read as false, so an unclear flag cannot pass
    // for a success.
    if (text != "0" && text != "1") {
        return false;
    }
    value = text == "1";
    return true;
}

void ExternalToolReport::readText(const json::Object& object, const char* name,
                                  std::string& value) {
    stringMember(object, name, value);
}

bool ExternalToolProgress::readMembers(const json::Object& object) {
    readText(object, "tool_progressText", _progressText);
    return readDecimal(object, "tool_progress", _progress) &&
           readDecimal(object, "tool_total", _total);
}

bool ExternalToolCompletion::readMembers(const json::Object& object) {
    readText(object, "tool_errorDescription", _errorDescription);
    readText(object, "tool_errorContext", _errorContext);
    readText(object, "tool_errorCode", _errorCode);
    return readFlag(object, "tool_hasAborted", _hasAborted) &&
           readFlag(object, "tool_hasFailed", _hasFailed);
}

}  // namespace ZT
