/*
 * Starts a dbus-daemon from a configuration written for the occasion, waits for the address it
 * prints, and hands that address to the process through the environment.
 */
#include "testing/SessionBus.h"

#include <cstdlib>
#include <fstream>

#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

SessionBus::SessionBus() = default;

SessionBus::~SessionBus() = default;  // the child is killed with its object

bool SessionBus::start() {
    const std::string folder = TestRoot::makeFolder("session-bus");
    const std::string socket = folder + "/bus";
    const std::string config = folder + "/session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << socket
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    // --nofork keeps the daemon as the direct child, so ending _daemon ends the bus; a daemon that
    // forked would outlive it.
    _daemon.reset(new ChildProgram(
        {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}));
    // The newline shows that the printed address is complete; reading earlier could cut it short.
    if (!_daemon->start() || !_daemon->waitForOutput("\n")) {
        return false;
    }
    // Output such as "unix:path=/r/bus,guid=ab" plus a newline gives the part before the newline;
    // the guid is a regular part of an address.
    _address = _daemon->out().substr(0, _daemon->out().find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", _address.c_str(), 1);
    return !_address.empty();
}

}  // namespace test
}  // namespace ZT
