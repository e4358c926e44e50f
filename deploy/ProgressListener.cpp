/*
 * Holds one progress report, made of text, percent and error, and gives it out as separate values
 * or as JSON. The update and both readers take the same mutex, so no reader sees a half-written
 * report.
 */
#include "deploy/ProgressListener.h"

#include <algorithm>
#include <cstring>

#include "foundation/json/Writer.h"

namespace ZT {

const char* const kJsonKey_progressText = "progressText";
const char* const kJsonKey_progressPercent = "progressPercent";
const char* const kJsonKey_error = "error";

void ProgressListener::UpdateProgress(int percent, const char* text, int error) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A text over kMaxTextBytes enters neither branch, so the previous text stays on beside the
    // new percent and error.
    if (text == nullptr || *text == '\0') {
        _text.clear();
    } else if (std::strlen(text) <= kMaxTextBytes) {
        _text = text;
        std::replace(_text.begin(), _text.end(), '"', '\'');
    }
    _percent = percent;
    _error = error;
}

void ProgressListener::Read(std::string& text, int& percent, int& error) const {
    std::lock_guard<std::mutex> lock(_mutex);
    text = _text;
    percent = _percent;
    error = _error;
}

void ProgressListener::GetJSON(std::string& json) const {
    std::lock_guard<std::mutex> lock(_mutex);
    json = "{\"";
    json += kJsonKey_progressText;
    json += "\" : ";
    ::json::AppendQuoted(json, _text);
    json += ", \"";
    json += kJsonKey_progressPercent;
    json += "\" : " + std::to_string(_percent) + ", \"";
    json += kJsonKey_error;
    json += "\" : " + std::to_string(_error) + "}";
}

}  // namespace ZT
