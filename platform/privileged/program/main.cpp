// tarnby-bless [--installer | --remove | --grant <act>] <label>: installs or removes the
// privileged helper of the label, or grants one administrator's act, as root (run through pkexec). It takes no path: the helper comes from the folder above
// its own executable's, and must be owned by root.
//   <label>              installs what this installation ships (libexec/tarnby)
//   --installer <label>  installs what the installer beside it carries, admits the installer
//                        that ran pkexec (the parent process) as the helper's client and records
//                        the digests of the installer's packages for the helper
//   --remove <label>     unloads the helper and deletes its files and client grant
//   --grant <act> <label>  lets the process that ran pkexec (the parent) ask the helper for the
//                        act once ("reset-database", "repair-service", "uninstall")
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/PlatformLocations.h"
#include "platform/privileged/PrivilegedAuthority.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "platform/privileged/TrustedPackages.h"
#include "platform/xpc/ServicePath.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tarnby-bless [--installer | --remove | --grant <act>] <helper label>\n");
    return 2;
}

std::string executableOf(pid_t pid) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    return length > 0 && static_cast<size_t>(length) < sizeof buffer
               ? std::string(buffer, static_cast<size_t>(length))
               : std::string();
}

// The installer that started pkexec: the parent, running this installation's installer program.
bool installInstallerHelper(const std::string& label, std::string& error) {
    std::string prefix;
    ZT::PlatformLocations::getFolderContainingApp(prefix);
    const pid_t caller = ::getppid();
    const std::string expected =
        prefix + "/bin/" + ZT::PrivilegedHelperBundle::kInstallerProgramName;
    if (executableOf(caller) != expected) {
        error = "only the installer at " + expected + " may ask for this";
        return false;
    }
    const ZT::PrivilegedHelperBundle bundle = ZT::PrivilegedHelperBundle::InInstallerResources(
        prefix + "/" + ZT::PrivilegedHelperBundle::kInstallerResourcesFolder, label);
    if (!(ZT::PrivilegedHelperInstaller::IsCurrent(bundle) ||
          ZT::PrivilegedHelperInstaller::Install(bundle, error)) ||
        !ZT::PrivilegedClientGrant::Write(label, caller, error)) {
        return false;
    }
    // The helper deploys for the installer's user only packages it can prove genuine: the
    // bundle's own, as root finds them now (only root's files are recorded).
    return ZT::TrustedPackages::RecordFolder(
        prefix + "/" + ZT::PrivilegedHelperBundle::kInstallerResourcesFolder + "/packages", error);
}

}  // namespace

int main(int argc, char** argv) {
    using Authority = ZT::LinuxPrivilegedAuthority;
    const bool installer = argc == 3 && std::strcmp(argv[1], Authority::kInstallerModeOption) == 0;
    const bool remove = argc == 3 && std::strcmp(argv[1], Authority::kRemoveOption) == 0;
    const bool grant = argc == 4 && std::strcmp(argv[1], Authority::kGrantActOption) == 0 &&
                       ZT::PrivilegedActGrant::IsAct(argv[2]);
    if ((argc != 2 && !installer && !remove && !grant) ||
        !ZT::xpc::IsValidServiceName(argv[argc - 1])) {
        return usage();
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "tarnby-bless: must run as root\n");
        return 2;
    }
    const std::string label = argv[argc - 1];
    std::string error;
    bool ok = false;
    if (remove) {
        ok = ZT::PrivilegedHelperInstaller::Remove(label, error);
    } else if (grant) {
        ok = ZT::PrivilegedActGrant::Write(label, argv[2], ::getppid(), error);
    } else if (installer) {
        ok = installInstallerHelper(label, error);
    } else {
        ok = ZT::PrivilegedHelperInstaller::Install(ZT::PrivilegedHelperBundle::Shipped(label),
                                                    error);
    }
    if (!ok) {
        std::fprintf(stderr, "tarnby-bless: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
