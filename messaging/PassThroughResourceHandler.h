#pragma once

#include <string>

#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

// A plain path node: it forwards to its children and has no handlers of its own, so a request
// that ends at it answers 501 whatever its action.
class PassThroughResourceHandler : public ServerResourceHandlerBase {
  public:
    explicit PassThroughResourceHandler(const std::string& name) : _name(name) {}
    const char* getResourceName() const override { return _name.c_str(); }

  private:
    const std::string _name;
};

}  // namespace ZT
