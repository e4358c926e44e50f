#pragma once

#include <string>

class Serializable;

namespace ZT {

// Where events meant for the web page go. The application's notifier implements it; post may be
// called from any thread, and the implementation serialises it.
class TarnbyAppNotifier {
  public:
    virtual ~TarnbyAppNotifier() = default;
    virtual void post(const std::string& eventName, const Serializable& content) = 0;
};

}  // namespace ZT
