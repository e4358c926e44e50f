#pragma once

#include <string>

namespace ZT {

// The systemd unit that loads the launch daemons folder at boot ("tarnby-launch boot"). The
// service's package installs and enables it where systemd runs the machine; nothing else reads
// that folder after a restart. Its paths lie under the root folder (TARNBY_ROOT).
namespace BootUnit {

constexpr const char* kName = "tarnby-launch.service";
// The target its [Install] section names: enabling links the unit into "<target>.wants".
constexpr const char* kWantedBy = "multi-user.target";

// <root>/etc/systemd/system/tarnby-launch.service
std::string UnitPath();
// <root>/etc/systemd/system/multi-user.target.wants/tarnby-launch.service
std::string EnableLinkPath();
// Whether the unit is enabled, so that the machine starts the service after a restart.
bool IsEnabled();
// Whether systemd runs this machine and the root folder is the real one: only then does a
// change to the unit concern the running system.
bool SystemdRuns();
// Disables and removes the unit: the enable link and the unit file go (neither followed), and
// systemd reloads its units where it runs. True when neither is left; else false with the reason.
bool Remove(std::string& error);

}  // namespace BootUnit
}  // namespace ZT
