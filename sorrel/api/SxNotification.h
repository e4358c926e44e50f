#pragma once

#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace SX_2_3 {

// A named event with a JSON payload, posted without expecting an answer:
// {"type": "<name>", "data": <any>}.
class SxNotification : public Serializable, public Deserializable {
  public:
    explicit SxNotification(const std::string& type);
    ~SxNotification() override;

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new SxNotification(*this); }
    // Data becomes the object's JSON; unchanged when it does not write itself.
    virtual void setData(const Serializable& data);
    // False without "type"; a "type" that is not a string leaves the type as it was.
    bool initWithJsonObject(const json::Object& object) override;

    const std::string& getType() const { return _type; }
    const json::UnknownElement& getData() const { return _data; }

  private:
    std::string _type;
    json::UnknownElement _data;
};

}  // namespace SX_2_3
