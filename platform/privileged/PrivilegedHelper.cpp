/*
 * Installs, checks and removes privileged helpers on disk and in launchd, and keeps small files
 * that name the process allowed to use a helper or to ask for one act. Install reads and checks
 * the shipped files, writes its own copies through replaceFile and loads the job; IsCurrent
 * compares the same files without changing anything. Both kinds of grant identify a process by
 * pid, start time and effective user, which Describe takes from /proc. Install, Remove and the two
 * Write methods demand root and a safe label before they touch a path.
 */
#include "platform/privileged/PrivilegedHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/PlatformLocations.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/launchd/Launchd.h"

namespace ZT {

namespace {

// This folder and the next are relative to the prefix that Shipped puts before them.
constexpr const char* kShippedHelperFolder = "libexec/tarnby";
constexpr const char* kShippedPlistFolder = "share/tarnby";
constexpr mode_t kHelperMode = 0755;
constexpr mode_t kPlistMode = 0644;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kGrantMode = 0644;
// Both kinds of grant lie in the run folder, and the suffixes tell them apart: a label L has
// L.client, and L.<act>.act for an act.
constexpr const char* kGrantSuffix = ".client";
constexpr const char* kActGrantSuffix = ".act";
constexpr size_t kMaxGrantBytes = 256;
// The start time is field 22 of /proc/<pid>/stat; the fields from 3 on follow the name's ")",
// so 19 come before it.
constexpr int kFieldsBeforeStartTime = 19;

// Reads errno, so it must be called right after the failing call, before another one can change
// it.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Reads an open file to its end; false on a read error or when it grows beyond the limit.
bool readToEnd(int fd, size_t maxBytes, std::string& contents) {
    contents.clear();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no error; the read is simply tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        contents.append(buffer, static_cast<size_t>(n));
        // Checked after each piece, so the limit itself is still allowed: with 256, a file of 256
        // bytes passes and one of 257 fails. Memory use stays within the limit plus one buffer,
        // however large the file is.
        if (contents.size() > maxBytes) {
            return false;
        }
    }
}

// An open file's bytes, when it is a regular file (opened without following a link) that passes
// the check; `why` says what the check found wrong.
template <class Check>
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& contents,
                     std::string& why, Check check) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = systemError("cannot open " + path);
        return false;
    }
    struct stat status {};
    bool ok = false;
    // Asks the open descriptor and not the path, so the file that is checked is the one that is
    // read, even if the path is given to another file meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = path + " is not a regular file";
    } else if (check(status)) {
        ok = readToEnd(fd, maxBytes, contents);
        if (!ok) {
            why = "cannot read " + path + " (or it is too large)";
        }
    }
    ::close(fd);
    return ok;
}

// A shipped file that root may install: owned by root and writable by no one else.
bool readTrustedFile(const std::string& path, size_t maxBytes, std::string& contents,
                     std::string& error) {
    // The check writes its own reason into the same string that readRegularFile fills for its
    // failures, so the caller gets one error either way.
    return readRegularFile(path, maxBytes, contents, error, [&](const struct stat& status) {
        if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            error = path + " is not owned by root alone";
            return false;
        }
        return true;
    });
}

// Leaves ownership unchecked, because IsCurrent only compares the bytes and also runs for ordinary
// users. Content that is to be installed or believed goes through readTrustedFile instead.
bool readInstalledFile(const std::string& path, size_t maxBytes, std::string& contents) {
    std::string ignored;
    return readRegularFile(path, maxBytes, contents, ignored,
                           [](const struct stat&) { return true; });
}

// Writes the file whole beside its final place, owned by root with the mode, and renames it
// there; a link at the final place is replaced, not followed.
bool replaceFile(const std::string& path, const std::string& contents, mode_t mode,
                 std::string& error) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // readers see either the old file or the whole new one. mkstemp replaces the X's in the
    // pattern with the name it chose, which rename and unlink then use.
    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = systemError("cannot create a file beside " + path);
        return false;
    }
    size_t written = 0;
    bool ok = true;
    while (ok && written < contents.size()) {
        // A write may take only part: if 600 of 1000 bytes go out, the next round starts at 600
        // with 400 left. Empty contents skip the loop and give an empty file.
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    // mkstemp creates the file for its owner only, so the owner and mode are set here, before the
    // rename makes it visible. fsync comes first as well, so that the new name does not reach the
    // disk ahead of its data. Giving the file to root is why the callers demand root.
    ok = ok && ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok) {
        error = systemError("cannot write " + path);
    }
    // close can report a late write error, so it counts as a failure too; an earlier error keeps
    // its message.
    if (::close(fd) != 0 && ok) {
        error = systemError("cannot write " + path);
        ok = false;
    }
    if (ok && ::rename(pattern.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace " + path);
        ok = false;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
    }
    return ok;
}

// Creates the folder and its missing parents (0755); an existing one must not be a link.
bool makeFolder(const std::string& folder, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    struct stat status {};
    // Goes by what is there now and not by the error code. lstat does not follow a link, so a link
    // to a folder is refused.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = "cannot create the folder " + folder;
        return false;
    }
    if (code) {
        return true;  // made by someone else meanwhile
    }
    ::chmod(folder.c_str(), kFolderMode);
    return true;
}

// The property list that Install writes: the label, the installed executable, its service.
std::string installedPlistText(const std::string& label) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Label</key>\n\t<string>" +
           label +
           "</string>\n"
           "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" +
           PrivilegedHelperInstaller::InstalledExecutablePath(label) +
           "</string>\n\t</array>\n"
           "\t<key>KeepAlive</key>\n\t<false/>\n"
           "\t<key>MachServices</key>\n\t<dict>\n\t\t<key>" +
           label +
           "</key>\n\t\t<true/>\n\t</dict>\n"
           "</dict>\n</plist>\n";
}

std::string folderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

PrivilegedHelperBundle PrivilegedHelperBundle::Shipped(const std::string& label) {
    std::string prefix;
    PlatformLocations::getFolderContainingApp(prefix);
    return {label, prefix + "/" + kShippedHelperFolder + "/" + label,
            prefix + "/" + kShippedPlistFolder + "/" + label + ".plist"};
}

PrivilegedHelperBundle PrivilegedHelperBundle::InInstallerResources(const std::string& resources,
                                                                    const std::string& label) {
    return {label, resources + "/" + kInstallerHelperName, resources + "/" + label + ".plist"};
}

std::string PrivilegedHelperInstaller::InstalledExecutablePath(const std::string& label) {
    std::string folder;
    PlatformLocations::getPrivilegedHelperToolsDir(folder);
    return folder + "/" + label;
}

std::string PrivilegedHelperInstaller::InstalledPlistPath(const std::string& label) {
    std::string folder;
    PlatformLocations::getLaunchDaemonsDir(folder);
    return folder + "/" + label + ".plist";
}

// A file that cannot be read counts as not current. The installed list is compared with the
// generated text and not with the shipped list, because Install never copies the shipped one.
// launchd is asked last, only when all the files match.
bool PrivilegedHelperInstaller::IsCurrent(const PrivilegedHelperBundle& bundle) {
    if (!LaunchPlist::IsSafeName(bundle.label)) {
        return false;
    }
    std::string shipped;
    std::string installed;
    std::string plist;
    return readInstalledFile(bundle.executable, kMaxHelperBytes, shipped) &&
           readInstalledFile(InstalledExecutablePath(bundle.label), kMaxHelperBytes, installed) &&
           shipped == installed &&
           readInstalledFile(InstalledPlistPath(bundle.label), LaunchPlist::kMaxFileBytes, plist) &&
           plist == installedPlistText(bundle.label) && Launchd::list(bundle.label).loaded;
}

// Reads and checks both shipped files before it writes anything, so a refused bundle leaves an
// installed helper as it was.
bool PrivilegedHelperInstaller::Install(const PrivilegedHelperBundle& bundle, std::string& error) {
    if (::geteuid() != 0) {
        error = "only root installs privileged helpers";
        return false;
    }
    if (!LaunchPlist::IsSafeName(bundle.label)) {
        error = "not a helper label: " + bundle.label;
        return false;
    }
    // The shipped list must describe this helper; the installed one names the installed file.
    std::string shippedPlist;
    LaunchJob job;
    if (!readTrustedFile(bundle.plist, LaunchPlist::kMaxFileBytes, shippedPlist, error)) {
        return false;
    }
    if (!LaunchPlist::Parse(shippedPlist, job, error)) {
        error = bundle.plist + ": " + error;
        return false;
    }
    // The label must match, and the helper must also offer a service under that label, since that
    // is the one service the installed list announces.
    if (job.label != bundle.label || std::find(job.machServices.begin(), job.machServices.end(),
                                               bundle.label) == job.machServices.end()) {
        error = bundle.plist + " does not describe the helper " + bundle.label;
        return false;
    }
    std::string helper;
    if (!readTrustedFile(bundle.executable, kMaxHelperBytes, helper, error)) {
        return false;
    }
    // The bytes just read are what gets written; the shipped file is not opened a second time, so
    // what was checked is what is installed.
    const std::string executablePath = InstalledExecutablePath(bundle.label);
    const std::string plistPath = InstalledPlistPath(bundle.label);
    // The conditions run in order and stop at the first failure. The executable is put in place
    // before the list, so on a first installation the list does not name a program that is not
    // there yet.
    if (!makeFolder(folderOf(executablePath), error) || !makeFolder(folderOf(plistPath), error) ||
        !replaceFile(executablePath, helper, kHelperMode, error) ||
        !replaceFile(plistPath, installedPlistText(bundle.label), kPlistMode, error)) {
        return false;
    }
    // A job that is already loaded is unloaded first, so that the load below takes up the new
    // files. The result is ignored, because the load decides whether the installation succeeded.
    if (Launchd::list(bundle.label).loaded) {
        std::string ignored;
        Launchd::unloadLabel(bundle.label, ignored);
    }
    if (!Launchd::load(plistPath, false, error)) {
        error = "cannot load " + plistPath + ": " + error;
        return false;
    }
    return true;
}

}  // namespace ZT

namespace ZT {

namespace {

// A file that is already gone counts as deleted, so a removal can be repeated after it failed
// halfway.
bool unlinkIfPresent(const std::string& path, std::string& error) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = systemError("cannot delete " + path);
        return false;
    }
    return true;
}

}  // namespace

bool PrivilegedHelperInstaller::Remove(const std::string& label, std::string& error) {
    if (::geteuid() != 0) {
        error = "only root removes privileged helpers";
        return false;
    }
    if (!LaunchPlist::IsSafeName(label)) {
        error = "not a helper label: " + label;
        return false;
    }
    // The job is unloaded while its files still exist, and a failure to unload does not stop their
    // deletion.
    if (Launchd::list(label).loaded) {
        std::string ignored;
        Launchd::unloadLabel(label, ignored);
    }
    bool ok = unlinkIfPresent(InstalledExecutablePath(label), error);
    // The call stands before "&& ok" so that it runs even after an earlier failure. If the
    // executable cannot be deleted, the list and the grant still go, and the result stays false;
    // with several failures, the error tells of the last one.
    ok = unlinkIfPresent(InstalledPlistPath(label), error) && ok;
    ok = unlinkIfPresent(PrivilegedClientGrant::PathFor(label), error) && ok;
    return ok;
}

std::string PrivilegedClientGrant::PathFor(const std::string& label) {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    return folder + "/" + label + kGrantSuffix;
}

// Fills the grant only when everything could be read, so on false the caller's values are
// unchanged.
bool PrivilegedClientGrant::Describe(pid_t pid, PrivilegedClientGrant& grant) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line)) {
        return false;
    }
    // The name may hold blanks and parentheses: the fields start after its last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Skips fields 3 to 21, which leaves the stream at field 22. On a shorter line the stream
    // fails here, and the reading of the start time then returns false.
    for (int i = 0; i < kFieldsBeforeStartTime && fields >> field; ++i) {
    }
    uint64_t startTime = 0;
    if (!(fields >> startTime)) {
        return false;
    }
    // The effective user from the status file: /proc/<pid> itself belongs to root once a process
    // has changed its users.
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    uint32_t real = 0;
    uint32_t effective = 0;
    bool found = false;
    while (!found && std::getline(statusFile, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream uids(line.substr(4));
            // The line gives the real user first and the effective one second: "Uid: 1000 0 0 0"
            // yields 0 for the grant. The real one is read only to get past it.
            found = static_cast<bool>(uids >> real >> effective);
        }
    }
    if (!found) {
        return false;
    }
    grant.pid = pid;
    grant.startTime = startTime;
    grant.uid = effective;
    return true;
}

bool PrivilegedClientGrant::Write(const std::string& label, pid_t pid, std::string& error) {
    if (::geteuid() != 0) {
        error = "only root grants the use of privileged helpers";
        return false;
    }
    if (!LaunchPlist::IsSafeName(label)) {
        error = "not a helper label: " + label;
        return false;
    }
    PrivilegedClientGrant grant;
    if (!Describe(pid, grant)) {
        error = "the process " + std::to_string(pid) + " cannot be read";
        return false;
    }
    const std::string path = PathFor(label);
    // The file holds one line with pid, start time and user, such as "1234 567890 1000". Read
    // takes the fields in this order, so the two must change together.
    return makeFolder(folderOf(path), error) &&
           replaceFile(path,
                       std::to_string(grant.pid) + " " + std::to_string(grant.startTime) + " " +
                           std::to_string(grant.uid) + "\n",
                       kGrantMode, error);
}

// Accepts only a file that root owns and nobody else can write, so a file an ordinary user made is
// no grant. It does not check that the named process still runs; the caller compares the grant
// with a process that Describe has read.
bool PrivilegedClientGrant::Read(const std::string& label, PrivilegedClientGrant& grant) {
    std::string text;
    std::string ignored;
    if (!readTrustedFile(PathFor(label), kMaxGrantBytes, text, ignored)) {
        return false;
    }
    std::istringstream fields(text);
    // Parsed into a local first, so a damaged file leaves the caller's grant as it was.
    PrivilegedClientGrant read;
    if (!(fields >> read.pid >> read.startTime >> read.uid) || read.pid <= 0) {
        return false;
    }
    grant = read;
    return true;
}

void PrivilegedClientGrant::Delete(const std::string& label) {
    ::unlink(PathFor(label).c_str());
}

// The act becomes part of a file name in PathFor, so Write and Take let only these fixed names
// through.
bool PrivilegedActGrant::IsAct(const std::string& act) {
    return act == kResetDatabase || act == kRepairService || act == kUninstall;
}

std::string PrivilegedActGrant::PathFor(const std::string& label, const std::string& act) {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    return folder + "/" + label + "." + act + kActGrantSuffix;
}

bool PrivilegedActGrant::Write(const std::string& label, const std::string& act, pid_t pid,
                               std::string& error) {
    if (::geteuid() != 0) {
        error = "only root grants an administrator's act";
        return false;
    }
    if (!LaunchPlist::IsSafeName(label) || !IsAct(act)) {
        error = "not a helper label and act: " + label + " " + act;
        return false;
    }
    PrivilegedClientGrant process;
    if (!PrivilegedClientGrant::Describe(pid, process)) {
        error = "the process " + std::to_string(pid) + " cannot be read";
        return false;
    }
    const std::string path = PathFor(label, act);
    // Like the client grant, with the time of writing in seconds as a fourth field, from which
    // Take reckons the grant's age.
    return makeFolder(folderOf(path), error) &&
           replaceFile(path,
                       std::to_string(process.pid) + " " + std::to_string(process.startTime) +
                           " " + std::to_string(process.uid) + " " +
                           std::to_string(static_cast<int64_t>(::time(nullptr))) + "\n",
                       kGrantMode, error);
}

// Called for the process that asks: pid and uid are the asker's, not the grant's. A match deletes
// the file before true is returned, which makes a grant good for a single use.
bool PrivilegedActGrant::Take(const std::string& label, const std::string& act, pid_t pid,
                              uint32_t uid) {
    if (!LaunchPlist::IsSafeName(label) || !IsAct(act)) {
        return false;
    }
    const std::string path = PathFor(label, act);
    std::string text;
    std::string ignored;
    if (!readTrustedFile(path, kMaxGrantBytes, text, ignored)) {
        return false;
    }
    std::istringstream fields(text);
    PrivilegedClientGrant granted;
    int64_t written = 0;
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    PrivilegedClientGrant holder;
    // The age must lie between 0 and kLifetimeSeconds, both included. With a grant written at
    // 1000, a clock set back to 990 gives -10 and voids it. The start time shows whether the pid
    // still belongs to the process that was granted. Text that does not parse voids the grant as
    // well.
    if (!(fields >> granted.pid >> granted.startTime >> granted.uid >> written) ||
        now - written < 0 || now - written > kLifetimeSeconds ||
        !PrivilegedClientGrant::Describe(granted.pid, holder) ||
        holder.startTime != granted.startTime) {
        ::unlink(path.c_str());  // void: lapsed, or its process is gone
        return false;
    }
    // Another process asking leaves the grant to the one it names.
    if (static_cast<pid_t>(granted.pid) != pid || granted.uid != uid || holder.uid != uid) {
        return false;
    }
    ::unlink(path.c_str());
    return true;
}

}  // namespace ZT
