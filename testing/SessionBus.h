#pragma once

#include <memory>
#include <string>

namespace ZT {
namespace test {

class ChildProgram;

// A private session bus for one test: a dbus-daemon on a socket in the test's root, with no
// service files (nothing is started on demand), stopped when the object goes. start() points
// DBUS_SESSION_BUS_ADDRESS at it, so start it before the process first uses the session bus.
class SessionBus {
  public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool start();
    const std::string& address() const { return _address; }

  private:
    std::unique_ptr<ChildProgram> _daemon;
    std::string _address;
};

}  // namespace test
}  // namespace ZT
