#pragma once

#include <memory>
#include <string>
#include <vector>

#include "deploy/CLIBase.h"

namespace ZTL {
class TesselClient;
}

namespace ZT {

// Whether a product may ever be uninstalled (the legacy application manager may not).
bool canUninstall(const std::string& identifier);

// Removes an installed product on the application's behalf: asks the service which files belong
// to it, deletes them as root, reports a helper progress per file and one completion through the
// service, and marks the product uninstalled. Also lists the installed products.
//
// Root deletes only what a trusted service named: the service socket's server end must be root
// or this process's user, and every path must be absolute, normalised, inside the root folder and
// below a top-level folder; deletes follow no link. Any failure posts one failed completion and
// marks nothing.
class UninstallerCLI : public CLIBase {
  public:
    static constexpr const char* kArg_command = "command";
    static constexpr const char* kArg_identifier = "identifier";
    static constexpr const char* kArg_version = "version";
    static constexpr const char* kArg_taskId = "taskId";
    static constexpr const char* kNeverUninstalled = "com.tarnby.application-manager";

    // Completion error codes.
    static constexpr int kMissingIdentifier = 800;
    static constexpr int kMissingVersion = 801;
    static constexpr int kUnsafePath = 802;
    static constexpr int kUntrustedService = 803;
    static constexpr int kNotPermitted = 804;
    static constexpr int kDeleteFailed = 805;
    static constexpr int kFailedAfterDetails = 806;
    static constexpr int kNoService = 900;

    UninstallerCLI();
    ~UninstallerCLI() override;

    bool IsSupportedArg(const std::string& key) const override;
    // 0, -1, or the command's result: for an uninstall its code (GetUninstallResult), which the
    // helper hands back as its answer, so that a caller learns of an uninstall that did not
    // happen even when no completion could be posted (the service down).
    int Run() override;
    using CLIBase::Run;

    int DoListCommand();
    int DoUninstallCommand();
    // The last uninstall's code: 0 success, else the completion's error code.
    int GetUninstallResult() const { return _uninstallResult; }

    void PrintVersion() const;
    void PrintAbout() const;
    void PrintUsage() const;

    // Whether root may delete the path the service named.
    static bool IsSafeDeletePath(const std::string& path);

  private:
    std::unique_ptr<ZTL::TesselClient> _client;
    int _uninstallResult = 0;
};

// The "ztuninstaller" program: the uninstaller on its arguments; 0 on success, 1 otherwise.
int UninstallerMain(int argc, const char* const* argv);

}  // namespace ZT
