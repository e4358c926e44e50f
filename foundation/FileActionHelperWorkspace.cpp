// The operations of FileActionHelper that reach beyond plain files: the desktop's workspace and
// application launch.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/DesktopWorkspace.h"
#include "foundation/FileActionHelper.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

// Entries are lower case and carry no trailing slash, so a path has to be brought to that form
// before an exact lookup can match.
const char* const kSystemPaths[] = {
    "/volumes",      "/library",
    "/network",      "/bin",
    "/cores",        "/dev",
    "/etc",          "/home",
    "/net",          "/private",
    "/sbin",         "/tmp",
    "/var",          "/system",
    "/applications", "/incompatible software",
    "/developer",    "/user information",
    "/mach_kernel",
};

// Room for the strings of one passwd record. If a record needs more, getpwuid_r reports an error
// and GetUserName falls back to the environment.
constexpr size_t kUserRecordBufferSize = 16 * 1024;

}  // namespace

bool FileActionHelper::GetSystemPaths(std::set<std::string>& paths) {
    // Whatever the caller had in the set is dropped, so the result holds just the table.
    paths.clear();
    paths.insert(std::begin(kSystemPaths), std::end(kSystemPaths));
    return true;
}

bool FileActionHelper::DoesFolderMatchVolumeParent(const std::string& path) {
    if (path.find('/') == std::string::npos) {
        return false;
    }
    std::string trimmed = path;
    // All trailing slashes go, so "/Volumes//" becomes "/Volumes" and matches after lowering,
    // while "/" becomes empty and "/Volumes/Disk" keeps its last part; neither of those matches.
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return LowerAscii(trimmed) == "/volumes";
}

bool FileActionHelper::OpenUrl(const std::string& url) {
    return DesktopWorkspace::OpenUri(url);
}

bool FileActionHelper::OpenFileInNativeApp(const std::string& path) {
    return DesktopWorkspace::OpenFile(path);
}

bool FileActionHelper::ViewFileInShell(const std::string& path) {
    return DesktopWorkspace::RevealFile(path);
}

bool FileActionHelper::DeleteFileToTrash(const std::string& path) {
    return DesktopWorkspace::Trash(path);
}

bool FileActionHelper::GetUserName(std::string& name) {
    passwd record{};
    passwd* found = nullptr;
    std::vector<char> buffer(kUserRecordBufferSize);
    // A return of 0 with a null result means the user has no record, so both are tested. The name
    // points into the local buffer and must be copied before this function returns.
    if (getpwuid_r(geteuid(), &record, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        name = found->pw_name;
        return true;
    }
    const char* fromEnvironment = std::getenv("USER");
    // With neither a record nor USER, the effective user id in decimal serves as the name, for
    // example "1000". This is why the function has no failing path.
    name = fromEnvironment != nullptr ? fromEnvironment : std::to_string(geteuid());
    return true;
}

bool FileActionHelper::LaunchAppWithArguments(const std::string& appPath,
                                              const std::vector<std::string>& arguments, int mode) {
    return LaunchAppWithArgumentsEx(appPath, arguments, mode, nullptr);
}

bool FileActionHelper::LaunchAppWithArgumentsEx(const std::string& appPath,
                                                const std::vector<std::string>& arguments, int mode,
                                                int* exitCode) {
    // The mode is a set of bits. This one is tested first and ends the whole process, even when
    // combined with WaitForExit, so nothing has been launched by then.
    if (mode & WithElevatedPermissions) {
        std::fprintf(stderr,
                     "LaunchAppWithArgumentsEx: launching with raised rights is not "
                     "offered on this platform\n");
        std::abort();
    }
    return DesktopWorkspace::Launch(appPath, arguments, (mode & WaitForExit) != 0, exitCode);
}

}  // namespace ZT
