#pragma once

#include <mutex>
#include <string>

#include "model/ProgressListenerInterface.h"

namespace ZT {

extern const char* const kJsonKey_progressText;     // "progressText"
extern const char* const kJsonKey_progressPercent;  // "progressPercent"
extern const char* const kJsonKey_error;            // "error"

// Keeps the last report of a deployment for the clients that poll the helper, and renders it as
// {"progressText" : "...", "progressPercent" : N, "error" : N}. Reports come from the run thread,
// reads from the connections' threads.
class ProgressListener : public ProgressListenerInterface {
  public:
    // A longer text is not stored; the report's percent and error still are.
    static constexpr size_t kMaxTextBytes = 4096;

    ProgressListener() = default;
    ~ProgressListener() override = default;

    // Double quotes in the text become single quotes; a null or empty text empties it.
    void UpdateProgress(int percent, const char* text, int error) override;
    void Read(std::string& text, int& percent, int& error) const;
    // Valid JSON whatever the text holds: backslashes and control characters are escaped.
    void GetJSON(std::string& json) const;

  private:
    mutable std::mutex _mutex;
    std::string _text;
    int _percent = 0;
    int _error = 0;
};

}  // namespace ZT
