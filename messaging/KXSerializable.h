#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "foundation/json/picojson.h"

// The write interface of the service protocol's payloads, on the picojson model.
class KXSerializable {
  public:
    virtual ~KXSerializable() = default;
    // Fills `object`; false means that the payload has nothing to send.
    virtual bool populateJsonObject(picojson::object& object) const = 0;
    // Writes the compact text; false (and nothing written) when populateJsonObject fails.
    virtual bool serializeToJson(std::ostream& out) const;
    // The compact text; "" when populateJsonObject fails.
    std::string toJson() const;
    // Appends the compact text to `out`; false (and nothing appended) when populateJsonObject
    // fails.
    virtual bool appendJson(std::string& out) const;
};

// A payload that owns its members and fills them through chained builders; setting a name
// again replaces its value.
class KXSerializableObj : public KXSerializable {
  public:
    // Final: appendJson writes the members directly, without the copy that this makes.
    bool populateJsonObject(picojson::object& object) const final;
    bool appendJson(std::string& out) const final;

    KXSerializableObj& string(const std::string& name, const std::string& value);
    KXSerializableObj& int32(const std::string& name, int32_t value);
    // Held as a double: exact only up to 2^53.
    KXSerializableObj& int64(const std::string& name, int64_t value);
    // Throws std::overflow_error for NaN and the infinities.
    KXSerializableObj& number(const std::string& name, double value);
    KXSerializableObj& boolean(const std::string& name, bool value);
    // Set only when the payload's populateJsonObject succeeds.
    KXSerializableObj& object(const std::string& name, const KXSerializable& value);
    KXSerializableObj& array(const std::string& name, const picojson::array& value);

    const picojson::object& members() const { return _members; }

  private:
    picojson::object _members;
};

// The inline builder of the client library's payloads.
class _JSON_BUILDER_KX : public KXSerializableObj {};
