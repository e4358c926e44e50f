/*
 * Builds a list of processes from /proc and answers queries from that copy. GetAllProcesses reads
 * the status, exe and comm entries of each numeric folder and sorts the result by id; Reload
 * stores it in the object, and the queries by id, name or path search only this stored list. They
 * therefore don't see processes that start or end later until Reload runs again. OfThisRoot
 * filters a list passed to it, and IsProcessRunning asks the kernel directly, so neither touches
 * the snapshot.
 */
#include "foundation/Processes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"

namespace ZT {
namespace {

// The kernel keeps at most this many bytes of a process name (TASK_COMM_LEN less its NUL), so a
// name of this length may have been cut.
constexpr size_t kKernelNameLength = 15;

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing file gives false, but an empty one gives true with an empty line, so callers have to
// test the text as well.
bool readFirstLine(const std::string& file, std::string& line) {
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    std::getline(in, line);
    return !in.bad();
}

// The effective uid from the "Uid:" line of /proc/<pid>/status (real, effective, saved, fs).
// The effective user of a running process; false for one that has ended, reaped or not (a zombie
// keeps its entry until its parent waits for it).
bool readEffectiveUid(const std::string& procDir, uint32_t& uid) {
    std::ifstream in(procDir + "/status");
    std::string line;
    // The kernel writes the State line before the Uid line, so a zombie is turned away before its
    // uid could be accepted. uid is written only when the result is true.
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "State:") == 0 && line.find('Z', 6) != std::string::npos) {
            return false;
        }
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            unsigned long effective = 0;
            if (fields >> real >> effective) {
                uid = static_cast<uint32_t>(effective);
                return true;
            }
            return false;
        }
    }
    return false;
}

// The link cannot be read for kernel threads, or for other users' processes without permission;
// these get an empty path. A target that fills the buffer may be cut and is treated the same way.
std::string readExecutablePath(const std::string& procDir) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlink((procDir + "/exe").c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return std::string();
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool parsePid(const char* text, pid_t& pid) {
    // strtol would accept leading blanks and a sign, so the first character has to be a digit. The
    // end check below then refuses mixed names: "12ab" stops at "a" and fails.
    if (!*text || !std::isdigit(static_cast<unsigned char>(*text))) {
        return false;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0 || value > INT32_MAX) {
        return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

template <typename Match>
bool collect(const std::vector<ProcessInfo>& processes, std::vector<ProcessInfo>& out,
             Match match) {
    // The output is emptied first, so a query without a match leaves an empty vector, not the
    // results of an earlier one.
    out.clear();
    for (const ProcessInfo& process : processes) {
        if (match(process)) {
            out.push_back(process);
        }
    }
    return !out.empty();
}

}  // namespace

// Ids are reused by the kernel, so the id alone does not identify a process; the other fields tell
// a new program under an old id from the one before.
bool ProcessInfo::operator==(const ProcessInfo& other) const {
    return processId == other.processId && userId == other.userId && name == other.name &&
           path == other.path;
}

std::string ProcessInfo::GetDisplayName() const {
    static const std::string kSuffix = ".exe";
    // Without this check the unsigned subtraction below would wrap for short names. "Setup.EXE"
    // becomes "Setup", and a name that is just ".exe" becomes empty.
    if (name.size() < kSuffix.size()) {
        return name;
    }
    if (LowerAscii(name.substr(name.size() - kSuffix.size())) == kSuffix) {
        return name.substr(0, name.size() - kSuffix.size());
    }
    return name;
}

Processes::Processes() {
    // The error number is dropped here: after a failed read the snapshot is simply empty. A caller
    // that needs the reason can call Reload and look at its result.
    Reload();
}

Processes::Processes(std::vector<ProcessInfo> snapshot) : _processes(std::move(snapshot)) {}

Processes::~Processes() = default;

int Processes::GetAllProcesses(std::vector<ProcessInfo>& processes) {
    processes.clear();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return errno;
    }
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (!parsePid(entry->d_name, pid)) {
            continue;
        }
        const std::string dir = std::string("/proc/") + entry->d_name;
        ProcessInfo info;
        info.processId = pid;
        // A process that ended since the listing has no status any more: it is not running.
        if (!readEffectiveUid(dir, info.userId)) {
            continue;
        }
        info.path = readExecutablePath(dir);
        // The result can be ignored because a failed read leaves the name empty, which the test
        // below replaces with the file name. For example, "gnome-terminal-server" has the 15-byte
        // kernel name "gnome-terminal-" and gets its full name back, while a process that gave
        // itself an unrelated name keeps it.
        readFirstLine(dir + "/comm", info.name);
        const std::string fileName = lastComponent(info.path);
        // The kernel cuts names; the executable's file name is the whole one when it begins the
        // same way.
        if (info.name.empty() ||
            (info.name.size() >= kKernelNameLength && fileName.size() > info.name.size() &&
             fileName.compare(0, info.name.size(), info.name) == 0)) {
            info.name = fileName;
        }
        processes.push_back(std::move(info));
    }
    ::closedir(proc);
    // Queries keep this order, so their matches also come out by ascending id.
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.processId < b.processId; });
    return 0;
}

std::vector<ProcessInfo> Processes::OfThisRoot(std::vector<ProcessInfo> processes) {
    const std::string prefix = PlatformLocations::getRootPrefix();
    if (prefix.empty()) {
        return processes;
    }
    // The kernel shows executables by their resolved path.
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist, and reports trouble through
    // error instead of throwing; the prefix is then used as given.
    std::string root = std::filesystem::weakly_canonical(prefix, error).string();
    if (error || root.empty()) {
        root = prefix;
    }
    // The slash keeps sibling folders apart: with root "/opt/app", "/opt/app/bin/x" matches but
    // "/opt/app2/bin/x" does not. An empty path never matches.
    const std::string under = root + "/";
    processes.erase(std::remove_if(processes.begin(), processes.end(),
                                   [&under](const ProcessInfo& process) {
                                       return process.path.compare(0, under.size(), under) != 0;
                                   }),
                    processes.end());
    return processes;
}

bool Processes::IsProcessRunning(pid_t processId) {
    return ::getpgid(processId) >= 0;
}

pid_t Processes::GetCurrentPID() {
    return ::getpid();
}

int Processes::Reload() {
    _processes.clear();
    return GetAllProcesses(_processes);
}

void Processes::Clear() {
    _processes.clear();
}

// Unlike the list queries, this leaves the output untouched when nothing matches.
bool Processes::GetProcessWithPID(pid_t processId, ProcessInfo& process) const {
    for (const ProcessInfo& candidate : _processes) {
        if (candidate.processId == processId) {
            process = candidate;
            return true;
        }
    }
    return false;
}

bool Processes::GetProcessesWithName(const std::string& name, std::vector<ProcessInfo>& out) const {
    return collect(_processes, out, [&](const ProcessInfo& p) { return p.name == name; });
}

bool Processes::GetProcessesWithLikeNameSubstring(const std::string& text,
                                                  std::vector<ProcessInfo>& out) const {
    // Both sides are lowered, so "FIRE" finds "firefox". An empty text matches every process.
    const std::string needle = LowerAscii(text);
    return collect(_processes, out, [&](const ProcessInfo& p) {
        return LowerAscii(p.name).find(needle) != std::string::npos;
    });
}

bool Processes::GetProcessesWithPathSubstring(const std::string& text,
                                              std::vector<ProcessInfo>& out) const {
    // Letter case counts here, unlike in the search by part of a name.
    return collect(_processes, out,
                   [&](const ProcessInfo& p) { return p.path.find(text) != std::string::npos; });
}

bool Processes::HasProcessWithName(const std::string& name) const {
    std::vector<ProcessInfo> found;
    return GetProcessesWithName(name, found);
}

bool Processes::HasProcessWithPathSubstring(const std::string& text) const {
    std::vector<ProcessInfo> found;
    return GetProcessesWithPathSubstring(text, found);
}

}  // namespace ZT
