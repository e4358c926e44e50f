#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/desktop/KeyWindowFocus.h"

namespace ZT {
namespace test {

// Windows as a test arranges them: whether the key window is the main one, whether its focused
// widget takes edit commands, and every command it was sent.
class FakeKeyWindowFocus : public KeyWindowFocus {
  public:
    std::atomic<bool> keyWindowIsMain{true};
    std::atomic<bool> widgetTakesCommands{true};

    bool isKeyWindowMain() override { return keyWindowIsMain.load(); }
    bool sendEditAction(EditAction action) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back(action);
        return widgetTakesCommands.load();
    }
    std::vector<EditAction> sent() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent;
    }

  private:
    std::mutex _mutex;
    std::vector<EditAction> _sent;
};

}  // namespace test
}  // namespace ZT
