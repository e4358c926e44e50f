/*
 * Wraps its own copy of a JSON object so that it can go wherever a Serializable is expected; later
 * changes to the source object do not show in it.
 */
#pragma once

#include <iosfwd>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace ZT {

// A Serializable over a ready Cajun object.
class SerializableCajunJsonObj : public Serializable {
  public:
    explicit SerializableCajunJsonObj(const json::Object& object) : _object(object) {}

    bool populateJsonObject(json::Object& object) const override;
    bool serializeToJson(std::ostream& out) const override;
    Serializable* clone() const override { return new SerializableCajunJsonObj(_object); }

  private:
    json::Object _object;
};

}  // namespace ZT
