/*
 * Gathers log and crash-dump files into one new temporary folder and hands the folder's path back
 * through the caller's buffer. The entry point at the end makes the folder, copies the current
 * logger's file, then lists a fixed set of log folders and an extension log folder and passes the
 * matching entries to one copy helper. Copying is best effort: a file that cannot be opened is
 * passed over silently, so a true result speaks for the folder and its path, not for what is in
 * it. All copies land flat in that folder, whatever directory they came from.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/shell/AppController.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

constexpr const char* kCollectLogsEvent = "net.veltro.app-manager.apprequest.collectlogs";
// The former dashboard tool: its log folder and the identifier of its host extension.
constexpr const char* kDashboardLogFolder = "Veltro Dashboard/Logs";
constexpr const char* kDashboardExtensionId = "net.veltro.dashboard";
constexpr size_t kCopyChunk = 64 * 1024;

// Without a slash the whole text is the name; "/a/b/app.log" gives "app.log".
std::string logFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies a regular file only, never through a symbolic link: a "x.log" link in a shared log
// folder would otherwise copy a private file into the support package. An existing target is
// replaced.
void copyFileToFolder(const std::string& source, const std::string& folder) {
    // O_NONBLOCK keeps the open from waiting on a pipe that nobody writes to. The type is then
    // tested on the open descriptor, so the file that was checked is also the file that is read.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return;
    }
    const std::string target = folder + "/" + logFileName(source);
    ::unlink(target.c_str());
    // O_EXCL after the unlink means the target is a file this call has just created; mode 0600
    // lets only the owner read the copied logs.
    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return;
    }
    std::vector<char> chunk(kCopyChunk);
    for (;;) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        ssize_t written = 0;
        // A write may take less than it was offered: when 40000 of 65536 bytes went out, the next
        // call starts at offset 40000 with 25536 left.
        while (written < got) {
            const ssize_t n = ::write(out, chunk.data() + written, got - written);
            if (n <= 0) {
                break;
            }
            written += n;
        }
        if (written < got) {
            break;
        }
    }
    ::close(out);
    ::close(in);
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    FileActionHelper::GetDirectoryItems(folder, names);
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // An item that already holds a slash is taken as a full path; a bare name is joined to the
        // folder.
        paths.push_back(name.find('/') == std::string::npos ? folder + "/" + name : name);
    }
    return paths;
}

// Collects candidates without testing that they exist. A base location that cannot be resolved
// only drops its own folders, and the set keeps a folder from being visited twice.
std::set<std::string> logFolders() {
    std::set<std::string> folders;
    std::string systemLogs;
    std::string shared;
    std::string userLogs;
    std::string userData;
    if (PlatformLocations::getSystemLogDir(systemLogs)) {
        folders.insert(systemLogs + "/Veltro");
        folders.insert(systemLogs + "/Tarnby");
    }
    if (PlatformLocations::getSharedDir(shared)) {
        folders.insert(shared + "/Tarnby/Logs");
    }
    if (PlatformLocations::getUserLogDir(userLogs)) {
        folders.insert(userLogs + "/Tarnby");
    }
    if (PlatformLocations::getUserAppSupportDir(userData)) {
        folders.insert(userData + "/Tarnby");
        for (const char* sub :
             {"Tarnby Application Manager/Logs", "Sorrel Server 1.4/Logs", "Sorrel Server 1.3/Logs",
              "Sorrel Server 1.2/Logs", kDashboardLogFolder, "Compora Helper/Logs"}) {
            folders.insert(userData + "/Tarnby/" + sub);
        }
        folders.insert(userData + "/Veltro/Dir Izedora/Logs");
    }
    return folders;
}

}  // namespace

bool AppController::AboutDialog_CollectLogs(char* buffer, size_t size, void*) {
    QvAnalytics::QvAnalyticsEvent(kCollectLogsEvent).detail("action", "collectlogs");
    std::string folder;
    if (!FileActionHelper::CreateTemporaryFolder(folder) || folder.empty()) {
        return false;
    }
    const std::string current = Logger::getSharedInstance()->getDefaultLogPath();
    if (!current.empty()) {
        copyFileToFolder(current, folder);
    }
    for (const std::string& logs : logFolders()) {
        for (const std::string& entry : entriesOf(logs)) {
            const std::string lower = ZT::LowerAscii(entry);
            // The search is not tied to the end of the name, so rotated files such as "app.log.1"
            // are taken too, and lowering the text first lets "App.LOG" match.
            if (lower.find(".log") != std::string::npos ||
                lower.find(".dmp") != std::string::npos) {
                copyFileToFolder(entry, folder);
            }
        }
    }
    // The service's database is left out: it holds account tokens.
    std::string userLogs;
    if (PlatformLocations::getUserLogDir(userLogs)) {
        const std::string extensions = userLogs + "/CSXS";
        for (const std::string& entry : entriesOf(extensions)) {
            const std::string lower = ZT::LowerAscii(entry);
            if (lower.find(".log") != std::string::npos &&
                lower.find(kDashboardExtensionId) != std::string::npos) {
                copyFileToFolder(entry, folder);
            }
        }
        // These two names lack the extension identifier the loop asks for, so they are copied by
        // name; where one is absent the open fails and nothing is copied.
        copyFileToFolder(extensions + "/CEP8-AEFT.log", folder);
        copyFileToFolder(extensions + "/CEP9-AEFT.log", folder);
    }
    // The extra byte is for the terminating zero: a path of 20 characters needs a size of at least
    // 21.
    if (buffer == nullptr || size == 0 || folder.size() + 1 > size) {
        return false;
    }
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

}  // namespace ZT
