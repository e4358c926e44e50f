/*
 * Registers the installed application and the redirector as desktop entries and URL scheme
 * handlers, and runs the helper tools that go with this. Register writes an entry for each program
 * that is present, merges the handlers into the folder's mimeapps.list, and then calls the
 * desktop's own tools, whose failures are only logged. Files are replaced through a temporary file
 * and a rename, so a reader sees the old text or the new one. Run starts a program as this process
 * or as the user behind pkexec or sudo; it prepares the identity before the fork and gets an exec
 * failure back through a pipe.
 */
#include "companions/installer/DesktopRegistration.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "deploy/package/SystemDirs.h"
#include "foundation/DesktopWorkspace.h"
#include "foundation/FdIo.h"
#include "foundation/PlatformLocations.h"

extern char** environ;

namespace ZT {

namespace {

constexpr mode_t kEntryMode = 0644;
constexpr mode_t kFolderMode = 0755;
// Exit status of a child that did not get as far as running the program.
constexpr int kExecFailedStatus = 127;
constexpr int kMaxGroups = 256;

// The application's icon: the installer's action blue with a light "V".
constexpr const char* kApplicationIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
    "viewBox=\"0 0 64 64\">\n"
    "  <rect x=\"4\" y=\"4\" width=\"56\" height=\"56\" rx=\"12\" fill=\"#009fe1\"/>\n"
    "  <path d=\"M19 19 L32 46 L45 19\" fill=\"none\" stroke=\"#f7f7f7\" stroke-width=\"7\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
    "</svg>\n";

log4cpp::Category& registrationLog() {
    return log4cpp::Category::getInstance("Installer");
}

// Follows links, so a link to a regular file counts; a folder or a missing path does not.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Replaces the file whole: a temporary file beside it, synced, then renamed over it.
bool replaceEntry(const std::string& path, const std::string& text) {
    // The temporary file sits in the target's folder because rename works only within one file
    // system. mkstemp writes the real name over the X's, so it needs this writable copy.
    std::string name = path + ".XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file readable by its owner alone, hence the fchmod. The sync comes
    // before the rename, or a crash could leave the final name on a file whose content never
    // reached the disk.
    bool written = ::fchmod(fd, kEntryMode) == 0 && WriteFully(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; its own failure counts as a
    // failed write too.
    written = (::close(fd) == 0) && written;
    if (!written || ::rename(name.c_str(), path.c_str()) != 0) {
        ::unlink(name.c_str());
        return false;
    }
    return true;
}

// Accepts a whole decimal number and leaves user untouched otherwise, so a caller can try a second
// source. "1000" gives 1000; "1000x" is refused because parsing stops at the x; 4294967296 is
// refused because it does not fit a 32-bit uid_t.
bool parseUser(const char* text, uid_t& user) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtoul reports overflow only through errno and does not clear it on success, so an older
    // error would be mistaken for one of its own.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > static_cast<unsigned long>(static_cast<uid_t>(-1))) {
        return false;
    }
    user = static_cast<uid_t>(value);
    return true;
}

// Everything the child needs, made before the fork: after it only async-signal-safe calls.
struct Identity {
    // While false, the ids below are not used and the child keeps its identity; the environment is
    // used either way.
    bool drop = false;
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> environment;
};

// Made with the folder mode where missing; whether the folder is there.
bool makeFolders(const std::string& folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // A folder that already exists is no error. The chmod below then sets its mode whatever the
    // umask left.
    if (made) {
        return false;
    }
    ::chmod(folder.c_str(), kFolderMode);
    return true;
}

// Fills in the environment in every case, but asks for a change of user only when this process is
// root and the target is not. An account that cannot be found is an error, so the program does not
// run as root instead.
bool identityFor(uid_t user, Identity& identity, std::string& error) {
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        identity.environment.emplace_back(*variable);
    }
    if (::geteuid() != 0 || user == 0) {
        return true;
    }
    // Holds the strings that entry's fields point to, so it has to live until the name and home
    // are copied below.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An unknown user is not an error to getpwuid_r: it returns 0 and leaves found null, so both
    // are checked.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        error = "no account for user " + std::to_string(user);
        return false;
    }
    identity.drop = true;
    identity.user = user;
    identity.group = entry.pw_gid;
    int count = kMaxGroups;
    identity.groups.resize(static_cast<size_t>(count));
    // count goes in as the room available and comes back as the number of groups. With more than
    // 256 the call fails and count holds the number needed; resizing to that would pad the list
    // with zeros, which is root's group. Setting it to 0 falls back to the primary group alone.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, identity.groups.data(), &count) < 0) {
        count = 0;
    }
    identity.groups.resize(static_cast<size_t>(count));
    if (identity.groups.empty()) {
        identity.groups.push_back(entry.pw_gid);
    }
    // The user's own home and names: root's would send the program's files to root's folders.
    const std::pair<const char*, std::string> own[] = {
        {"HOME=", entry.pw_dir}, {"USER=", entry.pw_name}, {"LOGNAME=", entry.pw_name}};
    for (const auto& [prefix, value] : own) {
        bool replaced = false;
        for (std::string& variable : identity.environment) {
            // The prefix includes the equals sign, so "HOME=" does not match a variable whose name
            // merely begins with HOME.
            if (variable.compare(0, std::strlen(prefix), prefix) == 0) {
                variable = prefix + value;
                replaced = true;
            }
        }
        if (!replaced) {
            identity.environment.push_back(prefix + value);
        }
    }
    return true;
}

// In the child: the invoking user's groups, group and user, for good, or nothing runs.
bool dropPrivileges(const Identity& identity) {
    if (!identity.drop) {
        return true;
    }
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. setuid(0) is expected to fail, which proves that root cannot be regained; if it
    // succeeds, the whole drop counts as failed.
    return ::setgroups(identity.groups.size(), identity.groups.data()) == 0 &&
           ::setgid(identity.group) == 0 && ::setuid(identity.user) == 0 && ::setuid(0) != 0 &&
           ::geteuid() == identity.user && ::getegid() == identity.group;
}

// The folder's own scheme defaults and associations (its "mimeapps.list"), merged with what is
// there: the desktop's look-up finds the entries by them even where no tool updates a cache.
bool mergeDefaults(const std::string& folder,
                   const std::vector<std::pair<std::string, std::string>>& handlers) {
    const std::string path = folder + "/" + DesktopRegistration::kMimeAppsList;
    GKeyFile* keys = g_key_file_new();
    // The result is ignored on purpose of a first run: with no file there, keys stays empty and a
    // new file is written from it.
    g_key_file_load_from_file(keys, path.c_str(),
                              static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS), nullptr);
    for (const auto& [scheme, entry] : handlers) {
        const std::string value = entry + ";";
        g_key_file_set_string(keys, "Default Applications", scheme.c_str(), value.c_str());
        gchar** added = g_key_file_get_string_list(keys, "Added Associations", scheme.c_str(),
                                                   nullptr, nullptr);
        // This entry goes first and the others keep their order behind it, without a second copy
        // of it. An existing "a;b;" with b as the entry becomes "b;a;".
        std::vector<std::string> list{entry};
        for (gchar** item = added; item != nullptr && *item != nullptr; ++item) {
            if (entry != *item && **item != '\0') {
                list.emplace_back(*item);
            }
        }
        g_strfreev(added);
        // The pointers refer to the strings in list, which is complete by now and must not change
        // until the key file has copied them.
        std::vector<const gchar*> items;
        for (const std::string& item : list) {
            items.push_back(item.c_str());
        }
        g_key_file_set_string_list(keys, "Added Associations", scheme.c_str(), items.data(),
                                   items.size());
    }
    gsize length = 0;
    gchar* text = g_key_file_to_data(keys, &length, nullptr);
    const bool written = text != nullptr && replaceEntry(path, std::string(text, length));
    g_free(text);
    g_key_file_free(keys);
    return written;
}

}  // namespace

std::string DesktopRegistration::ApplicationsFolder() {
    return PlatformLocations::getSystemPath("/usr/local/share/applications");
}

std::string DesktopRegistration::ApplicationProgram() {
    return SystemDirs::GetPath(kSystemDir_applications) +
           "/Veltro App.app/Contents/MacOS/veltro-app";
}

std::string DesktopRegistration::RedirectorProgram() {
    return SystemDirs::GetPath(kSystemDir_appsupport) + "/Veltro/Tools/qvredirect.app/qvredirect";
}

std::string DesktopRegistration::IconPath(const std::string& icon) {
    return PlatformLocations::getSystemPath("/usr/local/share/icons/hicolor/scalable/apps/") +
           icon + ".svg";
}

std::string DesktopRegistration::EntryText(const std::string& name, const std::string& program,
                                           const std::string& programArguments,
                                           const std::string& mimeType, bool hidden,
                                           const std::string& icon, const std::string& categories) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\n";
    if (hidden) {
        text += "NoDisplay=true\n";
    }
    if (!icon.empty()) {
        text += "Icon=" + icon + "\n";
    }
    if (!categories.empty()) {
        text += "Categories=" + categories + "\n";
    }
    // Only the program is turned into an Exec word. The arguments go in as they are, because %u
    // has to stay a field code that the desktop replaces with the URL; for the redirector the line
    // ends in "--url %u".
    text += "Exec=" + DesktopWorkspace::DesktopEntryExecWord(program) +
            (programArguments.empty() ? "" : " " + programArguments) + "\n";
    text += "Terminal=false\nMimeType=" + mimeType + ";\n";
    return text;
}

// A program that is not installed is skipped and does not fail the call. Failing to write an entry
// or the defaults does, with the reason in error; entries written before that stay in place. A
// missing icon or a failing tool only leaves a warning.
bool DesktopRegistration::Register(std::string& error) {
    struct Entry {
        const char* file;
        const char* name;
        std::string program;
        const char* arguments;
        const char* scheme;
        bool hidden;
        const char* icon;
        const char* categories;
    };
    const Entry entries[] = {
        {kApplicationEntry, "Veltro App", ApplicationProgram(), "%u", kApplicationScheme, false,
         kApplicationIcon, kApplicationCategories},
        {kRedirectorEntry, "qvredirect", RedirectorProgram(), "--url %u", kRedirectorScheme, true,
         "", ""},
    };
    const std::string folder = ApplicationsFolder();
    // Points into entries, which lives until the function returns. Only entries that reached the
    // disk are listed, so no scheme is handed to a missing one.
    std::vector<const Entry*> written;
    for (const Entry& entry : entries) {
        if (!isRegularFile(entry.program)) {
            registrationLog().info(std::string("Not installed, so not registered: ") +
                                   entry.program);
            continue;
        }
        makeFolders(folder);
        if (*entry.icon != '\0') {
            // The icon before the entry that names it; without it the desktop shows a blank.
            const std::string icon = IconPath(entry.icon);
            if (!makeFolders(std::filesystem::path(icon).parent_path().string()) ||
                !replaceEntry(icon, kApplicationIconSvg)) {
                registrationLog().warn("The application's icon was not written to " + icon);
            }
        }
        const std::string path = folder + "/" + entry.file;
        if (!replaceEntry(path, EntryText(entry.name, entry.program, entry.arguments, entry.scheme,
                                          entry.hidden, entry.icon, entry.categories))) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            registrationLog().error("The desktop entry was not registered: " + error);
            return false;
        }
        registrationLog().info("Registered " + path);
        written.push_back(&entry);
    }
    // Neither program is installed: this is a success, and the defaults and caches are left alone.
    if (written.empty()) {
        return true;
    }
    std::vector<std::pair<std::string, std::string>> handlers;
    for (const Entry* entry : written) {
        handlers.emplace_back(entry->scheme, entry->file);
    }
    if (!mergeDefaults(folder, handlers)) {
        error = "cannot write " + folder + "/" + kMimeAppsList + ": " + std::strerror(errno);
        registrationLog().error("The URL handlers were not registered: " + error);
        return false;
    }
    // The caches and defaults help the desktop find the entries sooner; they are not required.
    std::string toolError;
    // An empty result means the tool is not installed, in which case its step is skipped without a
    // warning.
    const std::string database = FindTool(kUpdateDesktopDatabase);
    // Root's folder: the database is written as this process, never as the invoking user.
    if (!database.empty() && !Run({database, folder}, true, toolError, As::kThisProcess)) {
        registrationLog().warn("update-desktop-database: " + toolError);
    }
    const std::string xdgMime = FindTool(kXdgMime);
    for (const Entry* entry : written) {
        if (!xdgMime.empty() &&
            !Run({xdgMime, "default", entry->file, entry->scheme}, true, toolError)) {
            registrationLog().warn(std::string("xdg-mime default ") + entry->scheme + ": " +
                                   toolError);
        }
    }
    return true;
}

// The variables count only when this process is root, PKEXEC_UID before SUDO_UID. Without a usable
// one, or when not root, the answer is the effective user.
uid_t DesktopRegistration::InvokingUser() {
    uid_t user = 0;
    if (::geteuid() == 0 &&
        (parseUser(std::getenv("PKEXEC_UID"), user) || parseUser(std::getenv("SUDO_UID"), user))) {
        return user;
    }
    return ::geteuid();
}

std::string DesktopRegistration::FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string list = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The last item ends at list.size(), so start then becomes size + 1 and the loop stops.
    // "/usr/bin:/bin" has 13 characters: the items are cut at 0 to 8 and 9 to 13, and start
    // becomes 14.
    while (start <= list.size()) {
        const size_t colon = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, colon - start);
        // Empty and relative items would depend on the current folder, so they are passed over.
        // What is returned is therefore an absolute path, as Run demands.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            // Folders usually carry the execute bit as well, so access alone would accept one of
            // the same name.
            if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = colon + 1;
    }
    return std::string();
}

// With wait, success means that the program ran and exited with 0. Without it, success means only
// that the program was started; its later status is not seen. Each failure sets error.
bool DesktopRegistration::Run(const std::vector<std::string>& argv, bool wait, std::string& error,
                              As as) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        error = "no program to run";
        return false;
    }
    Identity identity;
    if (!identityFor(as == As::kInvokingUser ? InvokingUser() : ::geteuid(), identity, error)) {
        return false;
    }
    // These pointers and those in env refer to strings owned by argv and identity, which outlive
    // the fork. Building them here keeps allocation out of the child.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& variable : identity.environment) {
        env.push_back(const_cast<char*>(variable.c_str()));
    }
    env.push_back(nullptr);

    // The exec's outcome comes back through a pipe that the exec closes.
    int report[2];
    // O_CLOEXEC makes a successful exec close the write end, so the parent reads end of file.
    // After a failed one the child is still running and writes its errno instead.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        // Detached: a second fork leaves the program to init, never a zombie of the installer.
        if (!wait) {
            // The middle process exits at once, so the parent's waitpid returns without waiting
            // for the program. The inner one goes on to the exec and still holds the pipe, so its
            // failure is reported too.
            const pid_t program = ::fork();
            if (program != 0) {
                ::_exit(program < 0 ? kExecFailedStatus : 0);
            }
            ::setsid();
        }
        int failure = 0;
        if (!dropPrivileges(identity)) {
            // A check in dropPrivileges can fail without setting errno; EPERM then keeps the
            // report from carrying 0.
            failure = errno != 0 ? errno : EPERM;
        } else {
            ::execve(args[0], args.data(), env.data());
            // Reached only when execve fails, since it does not return on success.
            failure = errno;
        }
        const ssize_t ignored = ::write(report[1], &failure, sizeof failure);
        (void)ignored;
        ::_exit(kExecFailedStatus);
    }
    ::close(report[1]);
    // The parent's own write end is closed by now; with it open, the read below would never see
    // the end of the pipe.
    int failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    // Reaps the direct child in both modes, before any return, so that no failure leaves a zombie
    // behind.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        error = argv[0] + ": " + std::strerror(failure);
        return false;
    }
    // Nothing came through the pipe, yet the middle process failed: the second fork did not
    // succeed.
    if (!wait && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        error = argv[0] + ": could not be started";
        return false;
    }
    if (wait && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // A program ended by a signal has no exit status and is reported as -1.
        error = argv[0] + " ended with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    return true;
}

}  // namespace ZT
