#pragma once

#include <string>

namespace ZT {

// A privileged helper as a program ships it: its launch label (also its service name), its
// executable and its launch property list, both in the program's own root-owned installation.
struct PrivilegedHelperBundle {
    std::string label;
    std::string executable;
    std::string plist;

    // What the running program ships for the label: "<prefix>/libexec/tarnby/<label>" and
    // "<prefix>/share/tarnby/<label>.plist", the prefix being the folder above the executable's.
    static PrivilegedHelperBundle Shipped(const std::string& label);
};

// Installs privileged helpers: the executable into the privileged-tools folder
// (/usr/local/libexec/PrivilegedHelperTools/<label>, 0755) and a launch property list naming it
// into the launch daemons folder (/etc/launchd/LaunchDaemons/<label>.plist, 0644), both owned by
// root, each written to a temporary file beside it and renamed into place (a link there is
// replaced, never followed); then the job is loaded (again) through the launch layer. Only root
// may install.
//
// Root installs only what root owns: the shipped files must be regular files (not links), owned
// by root and writable by no one else.
class PrivilegedHelperInstaller {
  public:
    // Larger shipped files are refused.
    static constexpr size_t kMaxHelperBytes = 256 * 1024 * 1024;

    // The installed paths, under the root folder.
    static std::string InstalledExecutablePath(const std::string& label);
    static std::string InstalledPlistPath(const std::string& label);

    // Whether the installed helper is byte for byte the shipped one, its property list the one
    // Install writes, and its job loaded: then there is nothing to do.
    static bool IsCurrent(const PrivilegedHelperBundle& bundle);
    // False with a reason when the shipped files are not trusted or installing fails.
    static bool Install(const PrivilegedHelperBundle& bundle, std::string& error);
};

}  // namespace ZT
