#pragma once

#include <string>

namespace ZT {

// The installer program's start-up steps that come before its window: logging, set up twice (by
// main with the log file, at launch for the console alone), and the marker that tells the deployer
// it runs inside the installer application.
class InstallerStartup {
  public:
    static constexpr const char* kMainLogFileName = "ZT Template Installer.log";
    static constexpr const char* kLaunchLogFileName = "Veltro App Installer.log";
    static constexpr const char* kConfigFileName = "ztinstaller.cfg";
    static constexpr const char* kViaApplicationArgument = "-installing-via-zta";
    static constexpr const char* kViaApplicationVariable = "installing-via-zta";
    static constexpr unsigned kLogFolderMode = 0755;
    // The user's cache folder, where it has to be made for the configuration.
    static constexpr unsigned kPrivateFolderMode = 0700;

    // "<shared folder>/Tarnby/Logs": the folder of the installer's log file.
    static std::string LogFolder();

    // Writes the default logging configuration into a fresh private folder, configures log4cpp
    // from it and removes the folder again. Unless consoleOnly, the log file goes to LogFolder(),
    // made when missing; a user who cannot write there logs to the console alone, told so by one
    // line on standard error. False when logging could not be configured.
    static bool ConfigureLogging(const std::string& logFileName, bool consoleOnly);

    // Sets installing-via-zta=1 in the environment when an argument contains
    // "-installing-via-zta" in any letter case; whether it did. Call before any thread starts.
    static bool MarkInstallingViaApplication(int argc, const char* const* argv);
};

}  // namespace ZT
