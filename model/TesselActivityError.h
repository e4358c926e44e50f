#pragma once

#include <string>

#include "foundation/json/Serializable.h"

namespace ZT {

// Why an activity failed, as clients read it: {"domain", "type", "context"}. Subclasses fix the
// domain and name the kinds they raise.
class TesselActivityError : public Serializable {
  public:
    // The context's members are copied.
    TesselActivityError(const std::string& type, const std::string& domain,
                        const json::Object& context);
    ~TesselActivityError() override;

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new TesselActivityError(*this); }

    const std::string& getDomain() const { return _domain; }
    const std::string& getType() const { return _type; }
    const json::Object& getContext() const { return _context; }

  private:
    std::string _domain;
    std::string _type;
    json::Object _context;
};

}  // namespace ZT
