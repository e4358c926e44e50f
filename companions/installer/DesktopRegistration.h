#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZT {

// What the desktop needs to know of an installation: the desktop entries of the application
// (the "qvapp" scheme) and of the redirector (the legacy "tarnby" scheme) in the system's
// applications folder under the root, the desktop database and the user's scheme defaults
// updated with the standard tools where they are installed; and the start of the application as
// the user who ran the installer, never as root.
class DesktopRegistration {
  public:
    static constexpr const char* kApplicationEntry = "net.veltro.app-manager.desktop";
    static constexpr const char* kRedirectorEntry = "com.tarnby.application-manager.desktop";
    static constexpr const char* kApplicationScheme = "x-scheme-handler/qvapp";
    static constexpr const char* kRedirectorScheme = "x-scheme-handler/tarnby";
    // The folder's scheme defaults, which the desktop's look-up reads beside the entries.
    static constexpr const char* kMimeAppsList = "mimeapps.list";
    // The tools that refresh the desktop's caches; optional.
    static constexpr const char* kUpdateDesktopDatabase = "update-desktop-database";
    static constexpr const char* kXdgMime = "xdg-mime";
    // The application's icon name (its entry's Icon=, a scalable icon in the hicolor theme) and
    // its menu categories.
    static constexpr const char* kApplicationIcon = "net.veltro.app-manager";
    static constexpr const char* kApplicationCategories = "Utility;";

    // Whom a started program runs as.
    enum class As { kInvokingUser, kThisProcess };

    // <root>/usr/local/share/applications: where the desktop looks for locally installed
    // programs' entries.
    static std::string ApplicationsFolder();
    // The installed programs.
    static std::string ApplicationProgram();
    static std::string RedirectorProgram();
    // <root>/usr/local/share/icons/hicolor/scalable/apps/<icon>.svg
    static std::string IconPath(const std::string& icon);

    // An entry's text for the program, its Exec line quoted as the format requires; an empty
    // icon or categories leaves that key out.
    static std::string EntryText(const std::string& name, const std::string& program,
                                 const std::string& programArguments, const std::string& mimeType,
                                 bool hidden, const std::string& icon = std::string(),
                                 const std::string& categories = std::string());

    // Writes the entries of the installed programs (a program not installed gets none) and the
    // application's icon, and refreshes the desktop's caches: the database beside the entries as
    // this process (root's folder), the scheme defaults as the invoking user (that user's own).
    // False, with the reason, when an entry cannot be written.
    static bool Register(std::string& error);

    // The user who ran the installer when it runs as root through pkexec or sudo (PKEXEC_UID,
    // then SUDO_UID); otherwise the process's own user.
    static uid_t InvokingUser();

    // Starts the program detached, as the invoking user when this process is root on another
    // user's behalf (groups, group and user dropped for good before the exec), or as this process
    // when asked. True once the program was executed; false, with the reason, otherwise. `wait`
    // runs it to its end and then asks for exit status 0.
    static bool Run(const std::vector<std::string>& argv, bool wait, std::string& error,
                    As as = As::kInvokingUser);

    // The full path of a tool found in PATH; empty when none.
    static std::string FindTool(const std::string& name);
};

}  // namespace ZT
