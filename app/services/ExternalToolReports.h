#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"

namespace ZT {

// What every helper-tool report carries. Every member is a JSON string; a missing member, or one
// of another JSON type, leaves its field at its initial value, while a present text that does
// not convert (a number with other characters, a flag other than "0" or "1") makes the whole
// report unreadable.
class ExternalToolReport : public Deserializable {
  public:
    bool initWithJsonObject(const json::Object& object) override;

    const std::string& getOperation() const { return _operation; }
    const std::string& getSourceDetails() const { return _sourceDetails; }
    // "tool_taskId" without any '"' characters, as a decimal.
    int64_t getTaskId() const { return _taskId; }
    const std::string& getTargetIdentifier() const { return _targetIdentifier; }
    const std::string& getTargetVersion() const { return _targetVersion; }

  protected:
    // The members of one kind of report; false when one of them does not convert.
    virtual bool readMembers(const json::Object& object) = 0;

    // A present string member read as a decimal; false when it does not convert.
    static bool readDecimal(const json::Object& object, const char* name, int64_t& value);
    // A present string member read as "0" or "1"; false for any other text.
    static bool readFlag(const json::Object& object, const char* name, bool& value);
    static void readText(const json::Object& object, const char* name, std::string& value);

  private:
    std::string _operation;
    std::string _sourceDetails;
    int64_t _taskId = 0;
    std::string _targetIdentifier;
    std::string _targetVersion;
};

// A helper's progress: item "tool_progress" (counted from 0) of "tool_total".
class ExternalToolProgress : public ExternalToolReport {
  public:
    int64_t getProgress() const { return _progress; }
    int64_t getTotal() const { return _total; }
    const std::string& getProgressText() const { return _progressText; }

  protected:
    bool readMembers(const json::Object& object) override;

  private:
    int64_t _progress = 0;
    int64_t _total = 0;
    std::string _progressText;
};

// The end of a helper's run.
class ExternalToolCompletion : public ExternalToolReport {
  public:
    bool hasAborted() const { return _hasAborted; }
    bool hasFailed() const { return _hasFailed; }
    const std::string& getErrorDescription() const { return _errorDescription; }
    const std::string& getErrorContext() const { return _errorContext; }
    const std::string& getErrorCode() const { return _errorCode; }

  protected:
    bool readMembers(const json::Object& object) override;

  private:
    bool _hasAborted = false;
    bool _hasFailed = false;
    std::string _errorDescription;
    std::string _errorContext;
    std::string _errorCode;
};

}  // namespace ZT
