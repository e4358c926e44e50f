// The desktop's view of an installation: the entries and handlers as the desktop's own look-up
// (GIO's "gio mime") finds them under the test's root, and the programs the installer starts as
// the user who ran it.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companions/installer/DesktopRegistration.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::DesktopRegistration;

namespace DesktopRegistrationTest {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), 0755);
}

// The desktop's look-ups of a default handler: GIO's, and the desktop-neutral tool's.
enum class Lookup { kGio, kXdgMime };

// The desktop's default handler of the scheme, as the look-up finds it with the root's share
// folder as the only system data folder and empty user folders (a user who never chose one).
std::string defaultHandler(const std::string& scheme, Lookup lookup = Lookup::kGio) {
    static int lookups = 0;
    const std::string user =
        ZT::test::TestRoot::makeFolder("lookup-" + scheme + std::to_string(++lookups));
    const std::string type = "x-scheme-handler/" + scheme;
    const std::vector<std::string> command =
        lookup == Lookup::kGio ? std::vector<std::string>{"/usr/bin/gio", "mime", type}
                               : std::vector<std::string>{"/usr/bin/xdg-mime", "query",
                                                          "default", type};
    // No desktop session: the tool reads the folders of the standards, not one desktop's own.
    const ZT::test::ProgramResult result = ZT::test::RunProgram(
        command,
        ZT::test::ChildProgram::Options{
            {"XDG_DATA_DIRS=" + ZT::test::TestRoot::path() + "/usr/local/share",
             "XDG_DATA_HOME=" + user + "/data", "XDG_CONFIG_HOME=" + user + "/config",
             "XDG_CONFIG_DIRS=" + user + "/etc", "HOME=" + user, "LANG=C.UTF-8",
             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
             "GNOME_DESKTOP_SESSION_ID"},
            "",
            false,
            ""});
    if (lookup == Lookup::kXdgMime) {
        const std::string found = result.out.substr(0, result.out.find('\n'));
        return found.empty() ? "<none: " + result.err + ">" : found;
    }
    const std::string marker = "Default application for ";
    const size_t line = result.out.find(marker);
    if (line == std::string::npos) {
        return "<none: " + result.out + result.err + ">";
    }
    const size_t start = result.out.find(": ", line) + 2;
    return result.out.substr(start, result.out.find('\n', start) - start);
}

std::string entryPath(const char* entry) {
    return DesktopRegistration::ApplicationsFolder() + "/" + entry;
}

template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DesktopRegistration, InstalledProgramsBecomeTheHandlersOfTheirSchemes) {
    // The installed application's path has blanks, which its entry's Exec line must quote.
    ASSERT_NE(DesktopRegistration::ApplicationProgram().find(' '), std::string::npos);
    writeProgram(DesktopRegistration::ApplicationProgram());
    writeProgram(DesktopRegistration::RedirectorProgram());
    // Another program's default in the same folder stays.
    fs::create_directories(DesktopRegistration::ApplicationsFolder());
    std::ofstream(DesktopRegistration::ApplicationsFolder() + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/other=other.desktop;\n";
    EXPECT_EQ(defaultHandler("qvapp").find("<none"), 0u);
    EXPECT_EQ(defaultHandler("qvapp", Lookup::kXdgMime).find("<none"), 0u);

    std::string error;
    ASSERT_TRUE(DesktopRegistration::Register(error)) << error;
    // Registering again (a repair, an update) changes nothing.
    ASSERT_TRUE(DesktopRegistration::Register(error)) << error;
    for (const Lookup lookup : {Lookup::kGio, Lookup::kXdgMime}) {
        SCOPED_TRACE(lookup == Lookup::kGio ? "gio" : "xdg-mime");
        EXPECT_EQ(defaultHandler("qvapp", lookup), DesktopRegistration::kApplicationEntry);
        EXPECT_EQ(defaultHandler("tarnby", lookup), DesktopRegistration::kRedirectorEntry);
    }
    // The desktop database the standard tool keeps beside the entries names their schemes.
    const std::string cache =
        readFile(DesktopRegistration::ApplicationsFolder() + "/mimeinfo.cache");
    EXPECT_NE(cache.find(std::string("x-scheme-handler/qvapp=") +
                         DesktopRegistration::kApplicationEntry),
              std::string::npos)
        << cache;
    const std::string list = readFile(DesktopRegistration::ApplicationsFolder() + "/mimeapps.list");
    EXPECT_NE(list.find("x-scheme-handler/other=other.desktop;"), std::string::npos) << list;
    EXPECT_EQ(list.find("net.veltro.app-manager.desktop;net.veltro.app-manager.desktop"),
              std::string::npos)
        << list;

    // The entries start the installed programs themselves.
    struct Case {
        const char* entry;
        std::string program;
    } cases[] = {
        {DesktopRegistration::kApplicationEntry, DesktopRegistration::ApplicationProgram()},
        {DesktopRegistration::kRedirectorEntry, DesktopRegistration::RedirectorProgram()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath(c.entry).c_str());
        ASSERT_NE(info, nullptr);
        // The program as the desktop runs it: the Exec line split as a shell would.
        gchar* exec = g_desktop_app_info_get_string(info, "Exec");
        gint count = 0;
        gchar** words = nullptr;
        ASSERT_TRUE(exec != nullptr && g_shell_parse_argv(exec, &count, &words, nullptr));
        EXPECT_EQ(std::string(words[0]), c.program) << exec;
        g_strfreev(words);
        g_free(exec);
        g_object_unref(info);
        struct stat status {};
        ASSERT_EQ(::stat(entryPath(c.entry).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
}

// Registered by root on a user's behalf (pkexec), as a person installs: the entries pass the
// desktop's own checker, the application's has a menu category and an icon that its Icon name
// finds in the root's icon theme folder, and the desktop database is built beside them.
TEST(DesktopRegistration, EntriesAreValidWithIconAndCategoryAndTheirDatabaseIsBuilt) {
    ASSERT_EQ(::geteuid(), 0u) << "registers as root on a user's behalf; CI runs as root";
    const std::string validate = DesktopRegistration::FindTool("desktop-file-validate");
    ASSERT_FALSE(validate.empty())
        << "desktop-file-validate is missing: scripts/setup-deps.sh installs desktop-file-utils";
    writeProgram(DesktopRegistration::ApplicationProgram());
    writeProgram(DesktopRegistration::RedirectorProgram());
    ::setenv("PKEXEC_UID", "65534", 1);
    ::unsetenv("SUDO_UID");
    std::string error;
    const bool registered = DesktopRegistration::Register(error);
    ::unsetenv("PKEXEC_UID");
    ASSERT_TRUE(registered) << error;

    const std::string cache =
        readFile(DesktopRegistration::ApplicationsFolder() + "/mimeinfo.cache");
    EXPECT_NE(
        cache.find(std::string("x-scheme-handler/qvapp=") + DesktopRegistration::kApplicationEntry),
        std::string::npos)
        << "update-desktop-database built no database: " << cache;
    for (const char* entry :
         {DesktopRegistration::kApplicationEntry, DesktopRegistration::kRedirectorEntry}) {
        SCOPED_TRACE(entry);
        const ZT::test::ProgramResult checked = ZT::test::RunProgram({validate, entryPath(entry)});
        EXPECT_TRUE(checked.exited(0)) << checked.out << checked.err;
        EXPECT_EQ(checked.out + checked.err, "");
    }

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(
        entryPath(DesktopRegistration::kApplicationEntry).c_str());
    ASSERT_NE(info, nullptr);
    const char* categories = g_desktop_app_info_get_categories(info);
    EXPECT_NE(categories, nullptr);
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
    ASSERT_TRUE(icon != nullptr && G_IS_THEMED_ICON(icon)) << "no Icon name";
    const std::string name = g_themed_icon_get_names(G_THEMED_ICON(icon))[0];
    g_object_unref(info);
    EXPECT_EQ(name.find('/'), std::string::npos) << "an icon name, not a path: " << name;
    // Where the icon theme look-up finds a scalable application icon of that name.
    const std::string iconFile = ZT::test::TestRoot::path() +
                                 "/usr/local/share/icons/hicolor/scalable/apps/" + name + ".svg";
    GError* failure = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), 48, 48, &failure);
    EXPECT_NE(image, nullptr) << iconFile << ": " << (failure != nullptr ? failure->message : "");
    if (image != nullptr) {
        g_object_unref(image);
    }
    if (failure != nullptr) {
        g_error_free(failure);
    }
    struct stat status {};
    EXPECT_EQ(::stat(iconFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST(DesktopRegistration, AProgramNotInstalledGetsNoEntry) {
    writeProgram(DesktopRegistration::ApplicationProgram());
    std::string error;
    ASSERT_TRUE(DesktopRegistration::Register(error)) << error;
    EXPECT_TRUE(fs::exists(entryPath(DesktopRegistration::kApplicationEntry)));
    EXPECT_FALSE(fs::exists(entryPath(DesktopRegistration::kRedirectorEntry)));
    EXPECT_EQ(defaultHandler("tarnby").find("<none"), 0u);
}

TEST(DesktopRegistration, AProgramThatCannotBeStartedIsReported) {
    std::string error;
    EXPECT_FALSE(
        DesktopRegistration::Run({ZT::test::TestRoot::path() + "/no-such-program"}, false, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    const std::string notExecutable = ZT::test::TestRoot::path() + "/not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    EXPECT_FALSE(DesktopRegistration::Run({notExecutable}, false, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

// Run as root through pkexec or sudo, the installer starts the application as the user who ran
// it: that user's identity and groups, and no way back to root.
TEST(DesktopRegistration, AsRootOnAUsersBehalfProgramsRunAsThatUser) {
    ASSERT_EQ(::geteuid(), 0u) << "starting a program as another user needs root; CI runs as root";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* name;
        std::vector<std::string> environment;  // "NAME=value" set, "NAME" removed
        bool wait;
        uid_t expected;
    } cases[] = {
        {"pkexec", {"PKEXEC_UID=65534", "SUDO_UID"}, true, kNobody},
        {"sudo, detached", {"PKEXEC_UID", "SUDO_UID=65534"}, false, kNobody},
        {"neither", {"PKEXEC_UID", "SUDO_UID"}, true, 0},
        {"not a number", {"PKEXEC_UID=65534x", "SUDO_UID"}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& variable : c.environment) {
            const size_t equals = variable.find('=');
            if (equals == std::string::npos) {
                ::unsetenv(variable.c_str());
            } else {
                ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(),
                         1);
            }
        }
        EXPECT_EQ(DesktopRegistration::InvokingUser(), c.expected);
        const std::string folder = ZT::test::TestRoot::makeFolder(std::string("as-") + c.name);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
        const std::string report = folder + "/who";
        // Which user and groups it runs as, and whether it can become root again.
        const std::string script = "{ id -u; id -G; id -u -r; } > '" + report + ".part' && mv '" +
                                   report + ".part' '" + report + "'";
        std::string error;
        ASSERT_TRUE(DesktopRegistration::Run({"/bin/sh", "-c", script}, c.wait, error)) << error;
        ASSERT_TRUE(eventually([&] { return fs::exists(report); }));
        std::istringstream lines(readFile(report));
        std::string user, groups, realUser;
        std::getline(lines, user);
        std::getline(lines, groups);
        std::getline(lines, realUser);
        EXPECT_EQ(user, std::to_string(c.expected));
        EXPECT_EQ(realUser, std::to_string(c.expected));
        if (c.expected != 0) {
            EXPECT_EQ((" " + groups + " ").find(" 0 "), std::string::npos) << groups;
        }
    }
    ::unsetenv("PKEXEC_UID");
    ::unsetenv("SUDO_UID");
}

}  // namespace DesktopRegistrationTest
