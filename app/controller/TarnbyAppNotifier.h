#pragma once

#include <functional>
#include <string>

#include "foundation/Mutex.h"

class Serializable;

namespace ZT {

// Posts named events to the web page. The application hands in where posts go (its bridge
// notifier, which this library cannot name). Any thread may post: posts from different threads
// are delivered one at a time, and a post made from inside a delivery on the same thread does not
// block.
class TarnbyAppNotifier {
  public:
    using PostTarget = std::function<void(const std::string& eventName, const Serializable& body)>;

    static constexpr const char* kReloadProductsEvent = "ReloadProducts";

    // Posts go nowhere.
    TarnbyAppNotifier();
    explicit TarnbyAppNotifier(PostTarget target);
    virtual ~TarnbyAppNotifier();
    TarnbyAppNotifier(const TarnbyAppNotifier&) = delete;
    TarnbyAppNotifier& operator=(const TarnbyAppNotifier&) = delete;

    // 0 once delivered.
    virtual int post(const std::string& eventName, const Serializable& body);
    // Asks the page to reload its product list: "ReloadProducts" with an empty object.
    void reloadProducts();

  private:
    const PostTarget _target;
    Mutex _mutex{true};
};

}  // namespace ZT
