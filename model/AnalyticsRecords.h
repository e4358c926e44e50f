#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

namespace Plenora {

// The requests and the reply of the analytics resource ("/qvo/v1/analytics"). Every field is a
// member named like the field and written in declaration order. Reading is lenient and always
// succeeds: a member that is missing, of another kind, or a number outside the field's range
// leaves the field at its default; numbers are truncated toward zero.

// Content of "startsession".
class QvAnalyticsSession : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QvAnalyticsSession(*this); }
    bool initWithJsonObject(const json::Object& object) override;

    std::string buildDescription;
    std::string buildType;
    std::string hostSignature;
    std::string machineUser;
    std::string productId;
    std::string productLocale;
    int64_t versionBug = 0;
    int64_t versionBuild = 0;
    int64_t versionMajor = 0;
    int64_t versionMinor = 0;
};

// Content of "endsession".
class QvAnalyticsSessionEnd : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QvAnalyticsSessionEnd(*this); }
    bool initWithJsonObject(const json::Object& object) override;

    int64_t pellixFeaturesUsed = 0;
    bool isPellix = false;
    bool leaveSessionOpen = false;
    std::string sessionId;
};

// Content of "storeevent": a named event of a session with its key/value parameters in order.
class QvoAnalyticsEvent : public Serializable, public Deserializable {
  public:
    struct ParametersItem {
        std::string key;
        std::string value;

        bool operator==(const ParametersItem& other) const {
            return key == other.key && value == other.value;
        }
    };

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QvoAnalyticsEvent(*this); }
    // "parameters", when present, is read as an array of objects with "key" and "value"; any
    // element that is not an object adds an empty item, so the positions stay those of the array.
    bool initWithJsonObject(const json::Object& object) override;
    // Whether "parameters", when present, is an array of objects, as a request that is to be
    // stored must have it; false with the JSON reader's error ("Bad cast") otherwise.
    static bool checkParameters(const json::Object& object, std::string& error);

    void addParameter(std::string key, std::string value) {
        parameters.push_back({std::move(key), std::move(value)});
    }

    std::string eventName;
    std::vector<ParametersItem> parameters;
    std::string sessionId;
};

// Every reply: statusCode 0 is success, a negative code names the failed step.
class QvAnalyticsResponse : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new QvAnalyticsResponse(*this); }
    bool initWithJsonObject(const json::Object& object) override;

    std::string sessionId;
    int64_t statusCode = 0;
    std::string statusDescription;
};

}  // namespace Plenora
