#pragma once

namespace ZT {

// The product catalogue's update check, which the host's periodic task starts. The catalogue
// registers it in the interface store; the task finds none until then.
class ProductUpdateCheck {
  public:
    virtual ~ProductUpdateCheck() = default;
    // Starts a check of every product and returns without waiting for it.
    virtual void checkForProductUpdates() = 0;
};

}  // namespace ZT
