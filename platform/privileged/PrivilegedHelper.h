#pragma once

#include <sys/types.h>

#include <cstdint>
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

    // What the installer program carries in its resources folder
    // ("<prefix>/share/tarnby-service-installer"): the helper as "stagehand" and its list as
    // "<label>.plist".
    static constexpr const char* kInstallerResourcesFolder = "share/tarnby-service-installer";
    static constexpr const char* kInstallerProgramName = "tarnby-service-installer";
    static constexpr const char* kInstallerHelperName = "stagehand";
    static PrivilegedHelperBundle InInstallerResources(const std::string& resources,
                                                       const std::string& label);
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
    // Unloads the job and deletes the installed executable, property list and client grant
    // (links are deleted, never followed). Missing files are no error. Only root may remove.
    static bool Remove(const std::string& label, std::string& error);
};

// One running process that root let use a helper although its program is not among the
// helper's listed clients (an installer started from wherever the user keeps it): the process,
// its start time (so a reused pid does not match) and its user. Kept in a root-owned file of the
// run folder while the helper is installed.
struct PrivilegedClientGrant {
    int32_t pid = 0;
    uint64_t startTime = 0;  // clock ticks after boot, as /proc/<pid>/stat field 22
    uint32_t uid = 0;

    static std::string PathFor(const std::string& label);
    // The running process's record; false when it has gone or cannot be read.
    static bool Describe(pid_t pid, PrivilegedClientGrant& grant);
    // Root writes the grant for the process; false with a reason.
    static bool Write(const std::string& label, pid_t pid, std::string& error);
    // The grant in force: the file must be root's alone and a regular file.
    static bool Read(const std::string& label, PrivilegedClientGrant& grant);
    static void Delete(const std::string& label);
};

// One act that changes the machine for everyone (resetting the product database, repairing the
// service, uninstalling what another user installed), granted by an administrator to one running
// process through the bless program and pkexec. The helper takes the grant when that process asks
// for the act: it serves one request, and lapses after kLifetimeSeconds. Kept in a root-owned file
// of the run folder per helper label and act.
struct PrivilegedActGrant {
    static constexpr int64_t kLifetimeSeconds = 300;

    // The acts that can be granted; no other word names a grant file.
    static constexpr const char* kResetDatabase = "reset-database";
    static constexpr const char* kRepairService = "repair-service";
    static constexpr const char* kUninstall = "uninstall";
    static bool IsAct(const std::string& act);

    static std::string PathFor(const std::string& label, const std::string& act);
    // Root writes the grant for the process; false with a reason.
    static bool Write(const std::string& label, const std::string& act, pid_t pid,
                      std::string& error);
    // Whether a grant in force names the running process `pid` of user `uid`: then it is used
    // up. A grant of another process stays; one that lapsed or whose process is gone is removed.
    static bool Take(const std::string& label, const std::string& act, pid_t pid, uint32_t uid);
};

}  // namespace ZT
