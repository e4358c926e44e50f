#include "platform/launchd/Launchd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/InstanceLock.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "foundation/WholeLineWriter.h"
#include "platform/launchd/ActivatedSocket.h"
#include "platform/launchd/LaunchJob.h"

extern char** environ;

namespace ZT {

namespace {

// How long load waits for the keeper to announce itself, and unload for it to go, beyond the
// stop time-out.
constexpr int kKeeperAnnounceMilliseconds = 5000;
constexpr int kKeeperExitMarginMilliseconds = 2000;
constexpr int kPollStepMilliseconds = 10;
// How long an operation waits for another one on the same job: an unload and a load after it.
constexpr int kJobLockWaitMilliseconds = Launchd::kStopTimeoutMilliseconds +
                                         kKeeperExitMarginMilliseconds +
                                         kKeeperAnnounceMilliseconds + 10000;
constexpr size_t kMaxMachServices = 16;
constexpr mode_t kStateFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
// Any local user may connect; the listener reads the peer's credentials.
constexpr mode_t kSocketMode = 0666;
constexpr size_t kMaxSocketPathLength = 104;
constexpr int kExecFailedStatus = 127;
// Room for the decimal pid written into "LISTEN_PID=" in the child.
constexpr size_t kPidDigits = 20;
// Descriptors the keeper closes one by one where the kernel cannot close a range.
constexpr int kFallbackDescriptorLimit = 4096;

// ---- Helpers that the keeper may use between fork and exec: system calls only ----

size_t formatNumber(int64_t value, char* out) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    uint64_t magnitude = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : value;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t at = 0;
    if (negative) {
        out[at++] = '-';
    }
    while (n > 0) {
        out[at++] = digits[--n];
    }
    out[at] = '\0';
    return at;
}

int64_t nowMilliseconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The start time (clock ticks after boot) of a live process; false for a process that is gone
// or a zombie.
bool processStartTime(pid_t pid, uint64_t& startTime) {
    char path[48] = "/proc/";
    const size_t n = formatNumber(pid, path + 6);
    std::memcpy(path + 6 + n, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    buffer[got] = '\0';
    // The command name may hold anything: fields are counted from its closing parenthesis.
    char* at = nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == ')') {
            at = p;
        }
    }
    if (at == nullptr || at[1] != ' ') {
        return false;
    }
    at += 2;  // field 3, the state
    if (*at == 'Z' || *at == 'X') {
        return false;
    }
    for (int field = 3; field < 22; ++field) {
        while (*at != ' ' && *at != '\0') {
            ++at;
        }
        if (*at == '\0') {
            return false;
        }
        ++at;
    }
    uint64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + static_cast<uint64_t>(*at - '0');
    }
    startTime = value;
    return true;
}

// Writes "<a> <b>\n" (or "<a>\n") to a temporary file and renames it over the path.
void writeRecord(const char* temporary, const char* path, int64_t a, const int64_t* b) {
    char text[64];
    size_t n = formatNumber(a, text);
    if (b != nullptr) {
        text[n++] = ' ';
        n += formatNumber(*b, text + n);
    }
    text[n++] = '\n';
    const int fd =
        ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kStateFileMode);
    if (fd < 0) {
        return;
    }
    const bool written = ::write(fd, text, n) == static_cast<ssize_t>(n) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary, path) != 0) {
        ::unlink(temporary);
    }
}

void writePidRecord(const std::string& temporary, const std::string& path, pid_t pid) {
    uint64_t startTime = 0;
    processStartTime(pid, startTime);
    const int64_t start = static_cast<int64_t>(startTime);
    writeRecord(temporary.c_str(), path.c_str(), pid, &start);
}

// The pid that a record names; 0 when there is none. System calls only.
pid_t recordedPid(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    int64_t pid = 0;
    for (ssize_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i) {
        pid = pid * 10 + (buffer[i] - '0');
    }
    return static_cast<pid_t>(pid);
}

// Bytes read from the job's output in one go.
constexpr size_t kOutputChunkBytes = 65536;
constexpr mode_t kOutputFileMode = 0644;

std::mutex outputLimitsMutex;
Launchd::OutputLimits outputLimits = Launchd::defaultOutputLimits();

// One output file of the job, fed by a pipe that the keeper reads: the keeper caps and rotates
// the file, which the job could not do while it held the file open.
struct OutputLog {
    std::string path;
    std::vector<std::string> backups;  // "<path>.1" ... "<path>.<n>", made before the fork
    int64_t maxBytes = 0;
    int fd = -1;
    int64_t size = 0;
    int readEnd = -1;
    int writeEnd = -1;
    // What the job wrote after its last line end, kept until the line ends; made before the fork.
    std::vector<char> carry;
    size_t carryLength = 0;
    // Lines that could not be written whole (a full disk): told in the file once it takes more.
    int64_t droppedLines = 0;
};

// Everything the keeper needs, made before it is forked: after the fork it only reads this.
struct KeeperPlan {
    LaunchJob job;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char*> envp;
    char* listenPidEntry = nullptr;  // "LISTEN_PID=" and room for the pid, inside `environment`
    int listenFds[kMaxMachServices];
    size_t listenCount = 0;
    std::vector<std::string> socketPaths;
    std::string keeperFile, keeperTemp, pidFile, pidTemp, statusFile, statusTemp;
    std::string failedFile, failedTemp;
    std::string failedLine;         // written to the job's error output when it is given up
    std::string heldElsewhereLine;  // written when another instance keeps the job out
    // Standard output, and standard error when the list names another file for it.
    OutputLog outputs[2];
    int outputCount = 0;
    int stdoutLog = -1;  // index into outputs, -1: /dev/null
    int stderrLog = -1;
};

struct KeeperState {
    pid_t job = 0;
    int64_t lastStart = -1;
    int64_t startAt = -1;  // a start is due at this time; -1: none
    bool stopping = false;
    int64_t killAt = -1;
    // Restart bookkeeping: exits after a short run in a row, and the times of the restarts in
    // the window (a ring).
    int shortRuns = 0;
    int64_t restarts[Launchd::kMaxRestartsPerWindow] = {};
    int restartCount = 0;
    int restartNext = 0;
    bool failed = false;
};

void openOnto(const std::string& path, int target, int flags) {
    const char* file = path.empty() ? "/dev/null" : path.c_str();
    int fd = ::open(file, flags | O_CLOEXEC, kStateFileMode);
    if (fd < 0) {
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    if (fd >= 0) {
        ::dup2(fd, target);
        ::close(fd);
    }
}

void openOutputFile(OutputLog& log) {
    log.fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                    kOutputFileMode);
    struct stat st;
    log.size = log.fd >= 0 && ::fstat(log.fd, &st) == 0 ? st.st_size : 0;
}

// "<path>" becomes "<path>.1", each backup moves up one, the oldest goes.
void rotateOutputFile(OutputLog& log) {
    if (log.fd >= 0) {
        ::close(log.fd);
        log.fd = -1;
    }
    if (!log.backups.empty()) {
        ::unlink(log.backups.back().c_str());
        for (size_t i = log.backups.size() - 1; i > 0; --i) {
            ::rename(log.backups[i - 1].c_str(), log.backups[i].c_str());
        }
        ::rename(log.path.c_str(), log.backups[0].c_str());
    } else {
        ::unlink(log.path.c_str());
    }
    openOutputFile(log);
}

// Writes the bytes whole or not at all, and counts them towards the file's cap.
bool writeWhole(OutputLog& log, const char* bytes, size_t length) {
    if (!WriteWholeOrNothing(log.fd, bytes, length)) {
        return false;
    }
    log.size += static_cast<int64_t>(length);
    return true;
}

// Writes the lines at once, or where the file cannot take them all (a full disk), each line
// whole or not at all; the lines lost are counted.
void writeLines(OutputLog& log, const char* bytes, size_t length) {
    if (writeWhole(log, bytes, length)) {
        return;
    }
    size_t start = 0;
    while (start < length) {
        const char* end =
            static_cast<const char*>(std::memchr(bytes + start, '\n', length - start));
        const size_t stop = end != nullptr ? static_cast<size_t>(end - bytes) + 1 : length;
        if (!writeWhole(log, bytes + start, stop - start)) {
            ++log.droppedLines;
        }
        start = stop;
    }
}

// Once the file takes lines again, one line tells how many were lost.
void writeDroppedNote(OutputLog& log) {
    if (log.droppedLines == 0) {
        return;
    }
    char note[128] = "tarnby-launch: ";
    size_t n = std::strlen(note);
    n += formatNumber(log.droppedLines, note + n);
    const char tail[] = " lines dropped: the file could not take them\n";
    std::memcpy(note + n, tail, sizeof(tail));
    n += sizeof(tail) - 1;
    if (writeWhole(log, note, n)) {
        log.droppedLines = 0;
    }
}

// No file grows past the cap: the bytes are split at the last line end that fits, and a line
// longer than the cap is split where the file is full.
void writeOutput(OutputLog& log, const char* bytes, size_t length) {
    while (length > 0) {
        const int64_t room = log.maxBytes - log.size;
        if (static_cast<int64_t>(length) <= room) {
            writeDroppedNote(log);
            writeLines(log, bytes, length);
            return;
        }
        size_t piece = 0;
        for (size_t i = room > 0 ? static_cast<size_t>(room) : 0; i > 0; --i) {
            if (bytes[i - 1] == '\n') {
                piece = i;
                break;
            }
        }
        if (piece == 0 && log.size == 0) {
            piece = static_cast<size_t>(room);
        }
        writeLines(log, bytes, piece);
        bytes += piece;
        length -= piece;
        rotateOutputFile(log);
        if (log.fd < 0) {
            return;
        }
    }
}

// Moves what the job wrote into its file, whole lines only (a line longer than the carry is
// written as it stands); the pipe's read end does not block.
void drainOutput(OutputLog& log) {
    for (;;) {
        const ssize_t n = ::read(log.readEnd, log.carry.data() + log.carryLength,
                                 log.carry.size() - log.carryLength);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        log.carryLength += static_cast<size_t>(n);
        size_t end = log.carryLength;
        while (end > 0 && log.carry[end - 1] != '\n') {
            --end;
        }
        if (end == 0 && log.carryLength == log.carry.size()) {
            end = log.carryLength;
        }
        if (end > 0) {
            writeOutput(log, log.carry.data(), end);
            std::memmove(log.carry.data(), log.carry.data() + end, log.carryLength - end);
            log.carryLength -= end;
        }
    }
}

// The job's last line, unended, before the keeper writes a line of its own or ends.
void flushCarry(OutputLog& log) {
    if (log.carryLength > 0) {
        writeOutput(log, log.carry.data(), log.carryLength);
        log.carryLength = 0;
    }
}

// In the keeper: a pipe per output file, kept for the keeper's life so that output written
// around a restart is not lost.
void openOutputs(KeeperPlan& plan) {
    for (int i = 0; i < plan.outputCount; ++i) {
        OutputLog& log = plan.outputs[i];
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            continue;
        }
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        log.readEnd = ends[0];
        log.writeEnd = ends[1];
        openOutputFile(log);
    }
}

void connectOutput(const KeeperPlan& plan, int index, int target) {
    if (index >= 0 && plan.outputs[index].writeEnd >= 0) {
        ::dup2(plan.outputs[index].writeEnd, target);
    } else {
        openOnto(std::string(), target, O_WRONLY);
    }
}

// Only the keeper on record touches the job's records: one that lost its place (its label was
// unloaded and loaded again while it went) must not delete the records of the keeper after it.
bool ownsRecords(const KeeperPlan& plan) {
    return recordedPid(plan.keeperFile.c_str()) == ::getpid();
}

void startJob(KeeperPlan& plan, KeeperState& state) {
    // The job waits at this gate until its pid is on record: a job that already answers its first
    // client must not be listed as not running.
    int gate[2] = {-1, -1};
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        gate[0] = gate[1] = -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (gate[0] >= 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGXFSZ, SIG_DFL);
        openOnto(std::string(), STDIN_FILENO, O_RDONLY);
        connectOutput(plan, plan.stdoutLog, STDOUT_FILENO);
        connectOutput(plan, plan.stderrLog, STDERR_FILENO);
        if (plan.listenPidEntry != nullptr) {
            formatNumber(::getpid(), plan.listenPidEntry + std::strlen("LISTEN_PID="));
        }
        ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
        ::_exit(kExecFailedStatus);
    }
    if (pid > 0) {
        state.job = pid;
        state.lastStart = nowMilliseconds();
        if (ownsRecords(plan)) {
            writePidRecord(plan.pidTemp, plan.pidFile, pid);
        }
    }
    if (gate[0] >= 0) {
        ::close(gate[0]);
        ::close(gate[1]);  // opens the gate
    }
}

[[noreturn]] void keeperExit(KeeperPlan& plan) {
    for (int i = 0; i < plan.outputCount; ++i) {
        if (plan.outputs[i].readEnd >= 0) {
            drainOutput(plan.outputs[i]);
            flushCarry(plan.outputs[i]);
        }
    }
    if (ownsRecords(plan)) {
        ::unlink(plan.failedFile.c_str());
        ::unlink(plan.pidFile.c_str());
        for (const std::string& path : plan.socketPaths) {
            ::unlink(path.c_str());
        }
        ::unlink(plan.keeperFile.c_str());
    }
    ::_exit(0);
}

void writeToErrorLog(KeeperPlan& plan, const std::string& line) {
    const int index = plan.stderrLog >= 0 ? plan.stderrLog : plan.stdoutLog;
    if (index >= 0) {
        drainOutput(plan.outputs[index]);
        flushCarry(plan.outputs[index]);
        writeOutput(plan.outputs[index], line.data(), line.size());
    }
}

void onJobExit(KeeperPlan& plan, KeeperState& state, int status) {
    state.job = 0;
    const bool owner = ownsRecords(plan);
    if (owner) {
        ::unlink(plan.pidFile.c_str());
    }
    const int64_t last = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (owner) {
        writeRecord(plan.statusTemp.c_str(), plan.statusFile.c_str(), last, nullptr);
    }
    if (state.stopping || !owner) {
        keeperExit(plan);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == InstanceLock::kExitHeldElsewhere) {
        // Starting it again would only fail again while the other instance runs.
        writeToErrorLog(plan, plan.heldElsewhereLine);
        keeperExit(plan);
    }
    if (!plan.job.restartsAfter(status) || state.failed) {
        return;
    }
    const int64_t now = nowMilliseconds();
    if (state.restartCount == Launchd::kMaxRestartsPerWindow &&
        now - state.restarts[state.restartNext] < Launchd::kRestartWindowMilliseconds) {
        // The oldest of the last restarts is still inside the window: give up.
        state.failed = true;
        writeRecord(plan.failedTemp.c_str(), plan.failedFile.c_str(), last, nullptr);
        writeToErrorLog(plan, plan.failedLine);
        return;
    }
    // A run as long as the window counts as healthy: the back-off starts again.
    state.shortRuns = now - state.lastStart >= Launchd::kRestartWindowMilliseconds
                          ? 1
                          : (state.shortRuns < 30 ? state.shortRuns + 1 : state.shortRuns);
    int64_t delay = Launchd::kFirstRestartDelayMilliseconds;
    for (int i = 1; i < state.shortRuns && delay < Launchd::kMaxRestartDelayMilliseconds; ++i) {
        delay *= 2;
    }
    if (delay > Launchd::kMaxRestartDelayMilliseconds) {
        delay = Launchd::kMaxRestartDelayMilliseconds;
    }
    const int64_t throttled = state.lastStart + plan.job.throttleSeconds * 1000LL;
    state.startAt = throttled > now + delay ? throttled : now + delay;
    state.restarts[state.restartNext] = state.startAt;
    state.restartNext = (state.restartNext + 1) % Launchd::kMaxRestartsPerWindow;
    if (state.restartCount < Launchd::kMaxRestartsPerWindow) {
        ++state.restartCount;
    }
}

// The keeper as a process of its own: the root folder, standard descriptors on /dev/null,
// default signal dispositions, the listening sockets from descriptor 3 on and nothing else open.
void detachKeeper(const KeeperPlan& plan) {
    ::chdir("/");
    openOnto(std::string(), STDIN_FILENO, O_RDONLY);
    openOnto(std::string(), STDOUT_FILENO, O_WRONLY);
    openOnto(std::string(), STDERR_FILENO, O_WRONLY);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::signal(sig, SIG_DFL);
        }
    }
    // A file at its size limit fails the write instead of ending the keeper.
    ::signal(SIGXFSZ, SIG_IGN);
    // The listening sockets go to descriptors 3, 4, ... in MachServices order; every other
    // descriptor the loader had open is closed.
    int moved[kMaxMachServices];
    for (size_t i = 0; i < plan.listenCount; ++i) {
        moved[i] = ::fcntl(plan.listenFds[i], F_DUPFD, 64 + static_cast<int>(kMaxMachServices));
    }
    for (size_t i = 0; i < plan.listenCount; ++i) {
        ::dup2(moved[i], kFirstActivatedDescriptor + static_cast<int>(i));
    }
    const unsigned firstToClose = kFirstActivatedDescriptor + plan.listenCount;
    if (::syscall(SYS_close_range, firstToClose, ~0U, 0) != 0) {
        for (int fd = static_cast<int>(firstToClose); fd < kFallbackDescriptorLimit; ++fd) {
            ::close(fd);
        }
    }
}

// The signals the keeper waits for, blocked and read through the returned descriptor.
int keeperSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        sigaddset(&signals, sig);
    }
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

// One pending signal: a job that ended, a stop request or a start by hand.
void handleKeeperSignal(KeeperPlan& plan, KeeperState& state, int signalFd) {
    struct signalfd_siginfo info;
    while (::read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        const int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGCHLD) {
            int status = 0;
            pid_t child;
            while ((child = ::waitpid(-1, &status, WNOHANG)) > 0) {
                if (child == state.job) {
                    onJobExit(plan, state, status);
                }
            }
        } else if (sig == SIGTERM || sig == SIGINT) {
            if (state.job == 0) {
                keeperExit(plan);
            }
            state.stopping = true;
            ::kill(state.job, SIGTERM);
            state.killAt = nowMilliseconds() + Launchd::kStopTimeoutMilliseconds;
        } else if (sig == SIGUSR1 && state.job == 0 && !state.stopping) {
            // Started by hand: a job given up gets a fresh count.
            state.failed = false;
            state.shortRuns = 0;
            state.restartCount = 0;
            state.restartNext = 0;
            ::unlink(plan.failedFile.c_str());
            state.startAt = nowMilliseconds();
        }
        break;  // one at a time: the loop re-evaluates the state
    }
}

[[noreturn]] void runKeeper(KeeperPlan& plan) {
    detachKeeper(plan);
    const int signalFd = keeperSignals();
    openOutputs(plan);
    writePidRecord(plan.keeperTemp, plan.keeperFile, ::getpid());

    KeeperState state;
    if (plan.job.runAtLoad || (plan.job.keepAlive && plan.listenCount == 0)) {
        state.startAt = nowMilliseconds();
    }
    for (;;) {
        const int64_t now = nowMilliseconds();
        if (state.stopping && state.job != 0 && state.killAt >= 0 && now >= state.killAt) {
            ::kill(state.job, SIGKILL);
            state.killAt = -1;
        }
        if (!state.stopping && state.job == 0 && state.startAt >= 0 && now >= state.startAt) {
            state.startAt = -1;
            startJob(plan, state);
        }
        int64_t timeout = -1;
        if (!state.stopping && state.job == 0 && state.startAt >= 0) {
            timeout = state.startAt - now;
        } else if (state.stopping && state.killAt >= 0) {
            timeout = state.killAt - now;
        }
        struct pollfd fds[1 + 2 + kMaxMachServices];
        nfds_t count = 0;
        fds[count++] = {signalFd, POLLIN, 0};
        const nfds_t firstOutput = count;
        for (int i = 0; i < plan.outputCount; ++i) {
            fds[count++] = {plan.outputs[i].readEnd, POLLIN, 0};
        }
        const nfds_t firstListener = count;
        const bool listening = !state.stopping && state.job == 0 && state.startAt < 0;
        if (listening) {
            for (size_t i = 0; i < plan.listenCount; ++i) {
                fds[count++] = {kFirstActivatedDescriptor + static_cast<int>(i), POLLIN, 0};
            }
        }
        const int ready =
            ::poll(fds, count, timeout < 0 ? -1 : static_cast<int>(timeout > 0 ? timeout : 0));
        if (ready <= 0) {
            continue;
        }
        for (nfds_t i = firstOutput; i < firstListener; ++i) {
            if ((fds[i].revents & POLLIN) != 0) {
                drainOutput(plan.outputs[i - firstOutput]);
            }
        }
        if (fds[0].revents & POLLIN) {
            handleKeeperSignal(plan, state, signalFd);
        }
        if (listening) {
            for (nfds_t i = firstListener; i < count; ++i) {
                if ((fds[i].revents & POLLIN) != 0 && state.job == 0 && state.startAt < 0) {
                    state.startAt = state.lastStart < 0
                                        ? now
                                        : state.lastStart + plan.job.throttleSeconds * 1000LL;
                }
            }
        }
    }
}

// ---- The loader's side ----

std::string stateFile(const std::string& label, const char* suffix) {
    return Launchd::getStateFolder() + "/" + label + suffix;
}

struct PidRecord {
    pid_t pid = 0;
    uint64_t startTime = 0;
};

bool readPidRecord(const std::string& path, PidRecord& record) {
    std::ifstream in(path);
    long long pid = 0;
    unsigned long long startTime = 0;
    if (!(in >> pid >> startTime) || pid <= 0) {
        return false;
    }
    record.pid = static_cast<pid_t>(pid);
    record.startTime = startTime;
    return true;
}

// The recorded process, only while it is the same process (its start time still matches).
bool liveProcess(const std::string& path, PidRecord& record) {
    uint64_t startTime = 0;
    return readPidRecord(path, record) && processStartTime(record.pid, startTime) &&
           startTime == record.startTime;
}

bool waitFor(int milliseconds, const std::function<bool()>& condition) {
    const int64_t deadline = nowMilliseconds() + milliseconds;
    while (!condition()) {
        if (nowMilliseconds() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMilliseconds));
    }
    return true;
}

bool makeFolder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), kFolderMode) == 0 || errno == EEXIST) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return true;
        }
    }
    try {
        if (FileActionHelper::CreateFolderIfNotExists(path, true)) {
            return true;
        }
    } catch (...) {
    }
    error = "cannot create " + path;
    return false;
}

int listenOn(const std::string& path, std::string& error) {
    if (path.size() >= kMaxSocketPathLength) {
        error = path + ": socket path too long";
        return -1;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return -1;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), kSocketMode) != 0 || ::listen(fd, Launchd::kSocketBacklog) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// A job's program named by its system path ("/var/lib/...") runs from under the root folder,
// where an installation under a development or test root placed it; a program that exists only
// as named (or a root of "/") is left alone.
void mapProgramIntoRoot(std::vector<std::string>& arguments) {
    const std::string root = PlatformLocations::getRootPrefix();
    if (root.empty() || arguments.empty() || arguments[0].empty() || arguments[0][0] != '/' ||
        arguments[0].compare(0, root.size() + 1, root + "/") == 0) {
        return;
    }
    const std::string mapped = PlatformLocations::getSystemPath(arguments[0]);
    if (::access(mapped.c_str(), X_OK) == 0) {
        arguments[0] = mapped;
    }
}

void buildEnvironment(KeeperPlan& plan) {
    std::map<std::string, std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos && text.compare(0, 7, "LISTEN_") != 0) {
            entries[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& entry : plan.job.environment) {
        entries[entry.first] = entry.second;
    }
    for (const auto& entry : entries) {
        plan.environment.push_back(entry.first + "=" + entry.second);
    }
    size_t listenPidIndex = SIZE_MAX;
    if (plan.listenCount > 0) {
        std::string names;
        for (const std::string& name : plan.job.machServices) {
            names += (names.empty() ? "" : ":") + name;
        }
        plan.environment.push_back("LISTEN_FDS=" + std::to_string(plan.listenCount));
        plan.environment.push_back("LISTEN_FDNAMES=" + names);
        listenPidIndex = plan.environment.size();
        plan.environment.push_back("LISTEN_PID=" + std::string(kPidDigits, '0'));
    }
    for (size_t i = 0; i < plan.environment.size(); ++i) {
        plan.envp.push_back(&plan.environment[i][0]);
    }
    plan.envp.push_back(nullptr);
    if (listenPidIndex != SIZE_MAX) {
        plan.listenPidEntry = plan.envp[listenPidIndex];
    }
}

void planOutputs(KeeperPlan& plan) {
    Launchd::OutputLimits limits;
    {
        std::lock_guard<std::mutex> lock(outputLimitsMutex);
        limits = outputLimits;
    }
    auto add = [&](const std::string& path) {
        if (path.empty()) {
            return -1;
        }
        for (int i = 0; i < plan.outputCount; ++i) {
            if (plan.outputs[i].path == path) {
                return i;
            }
        }
        OutputLog& log = plan.outputs[plan.outputCount];
        log.path = path;
        log.maxBytes = limits.maxBytes;
        log.carry.resize(kOutputChunkBytes);
        for (int n = 1; n <= limits.backups; ++n) {
            log.backups.push_back(path + "." + std::to_string(n));
        }
        return plan.outputCount++;
    };
    plan.stdoutLog = add(plan.job.standardOutPath);
    plan.stderrLog = add(plan.job.standardErrorPath);
}

// Load, unload, start and stop of one label, one at a time across processes: held from the
// check of the job's state to the keeper's start or end, so that two loads never start two
// keepers. The lock file stays: removing it would let a waiter lock a file no one else sees.
class JobLock {
  public:
    JobLock(const std::string& label, std::string& error) {
        std::string run;
        PlatformLocations::getRunDir(run);
        if (!makeFolder(run, error) || !makeFolder(Launchd::getStateFolder(), error)) {
            return;
        }
        const std::string path = stateFile(label, ".lock");
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kStateFileMode);
        if (_fd < 0) {
            error = path + ": " + std::strerror(errno);
            return;
        }
        if (!waitFor(kJobLockWaitMilliseconds,
                     [&] { return ::flock(_fd, LOCK_EX | LOCK_NB) == 0; })) {
            error = label + ": another launch operation on it does not finish";
            ::close(_fd);
            _fd = -1;
        }
    }
    ~JobLock() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
    bool held() const { return _fd >= 0; }

  private:
    int _fd = -1;
};

bool signalRecorded(const std::string& path, int sig) {
    PidRecord record;
    return liveProcess(path, record) && ::kill(record.pid, sig) == 0;
}

}  // namespace

std::string LaunchJobStatus::describe(const std::string& label) const {
    if (!loaded) {
        return "not found";
    }
    std::ostringstream text;
    text << (pid > 0 ? std::to_string(pid) : "-") << '\t'
         << (hasLastExitStatus ? std::to_string(lastExitStatus) : "-") << '\t' << label;
    return text.str();
}

Launchd::OutputLimits Launchd::defaultOutputLimits() {
    return OutputLimits{ZTL::Log4Cpp::kMaxLogFileBytes, ZTL::Log4Cpp::kMaxBackupFiles};
}

void Launchd::setOutputLimits(const OutputLimits& limits) {
    OutputLimits bounded = limits;
    bounded.backups = std::max(0, std::min(bounded.backups, kMaxOutputBackups));
    bounded.maxBytes = std::max<int64_t>(1, bounded.maxBytes);
    std::lock_guard<std::mutex> lock(outputLimitsMutex);
    outputLimits = bounded;
}

std::string Launchd::getStateFolder() {
    std::string run;
    PlatformLocations::getRunDir(run);
    return run + "/launchd";
}

std::string Launchd::getSocketFolder() {
    std::string run;
    PlatformLocations::getRunDir(run);
    return run + "/xpc";
}

std::string Launchd::getSocketPath(const std::string& machServiceName) {
    return getSocketFolder() + "/" + machServiceName;
}

bool Launchd::load(const std::string& plistPath, bool writeEnabled, std::string& error) {
    KeeperPlan plan;
    if (!LaunchPlist::ReadFile(plistPath, plan.job, error)) {
        return false;
    }
    const std::string& label = plan.job.label;
    if (plan.job.disabled && !writeEnabled) {
        error = label + ": the job is disabled";
        return false;
    }
    if (plan.job.machServices.size() > kMaxMachServices) {
        error = label + ": too many MachServices";
        return false;
    }
    const JobLock lock(label, error);
    if (!lock.held()) {
        return false;
    }
    if (list(label).loaded) {
        error = label + ": already loaded";
        return false;
    }
    if (!plan.job.machServices.empty() && !makeFolder(getSocketFolder(), error)) {
        return false;
    }
    for (const std::string& name : plan.job.machServices) {
        const std::string path = getSocketPath(name);
        const int fd = listenOn(path, error);
        if (fd < 0) {
            for (size_t i = 0; i < plan.listenCount; ++i) {
                ::close(plan.listenFds[i]);
                ::unlink(plan.socketPaths[i].c_str());
            }
            return false;
        }
        plan.listenFds[plan.listenCount++] = fd;
        plan.socketPaths.push_back(path);
    }
    mapProgramIntoRoot(plan.job.programArguments);
    for (std::string& argument : plan.job.programArguments) {
        plan.argv.push_back(&argument[0]);
    }
    plan.argv.push_back(nullptr);
    buildEnvironment(plan);
    plan.keeperFile = stateFile(label, ".keeper");
    plan.keeperTemp = plan.keeperFile + ".tmp";
    plan.pidFile = stateFile(label, ".pid");
    plan.pidTemp = plan.pidFile + ".tmp";
    plan.statusFile = stateFile(label, ".status");
    plan.statusTemp = plan.statusFile + ".tmp";
    plan.failedFile = stateFile(label, ".failed");
    plan.failedTemp = plan.failedFile + ".tmp";
    plan.failedLine = "tarnby-launch: " + label + " was started " +
                      std::to_string(kMaxRestartsPerWindow) + " times within " +
                      std::to_string(kRestartWindowMilliseconds / 1000) +
                      " s and exited each time; not starting it again until it is started\n";
    plan.heldElsewhereLine =
        "tarnby-launch: " + label + " did not start: another instance of it is running; unloaded\n";
    planOutputs(plan);
    ::unlink(plan.statusFile.c_str());
    ::unlink(plan.failedFile.c_str());
    ::unlink(plan.pidFile.c_str());

    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        // A session of its own, and a parent that is not the loader: the keeper outlives it.
        ::setsid();
        if (::fork() == 0) {
            runKeeper(plan);
        }
        ::_exit(0);
    }
    for (size_t i = 0; i < plan.listenCount; ++i) {
        ::close(plan.listenFds[i]);
    }
    if (intermediate < 0) {
        error = label + ": cannot start its keeper";
        return false;
    }
    ::waitpid(intermediate, nullptr, 0);
    PidRecord keeper;
    if (!waitFor(kKeeperAnnounceMilliseconds,
                 [&] { return liveProcess(plan.keeperFile, keeper); })) {
        error = label + ": its keeper did not start";
        return false;
    }
    return true;
}

bool Launchd::unload(const std::string& plistPath, std::string& error) {
    LaunchJob job;
    if (!LaunchPlist::ReadFile(plistPath, job, error)) {
        return false;
    }
    return unloadLabel(job.label, error);
}

bool Launchd::unloadLabel(const std::string& label, std::string& error) {
    if (!LaunchPlist::IsSafeName(label)) {
        error = "unusable label: " + label;
        return false;
    }
    if (!list(label).loaded) {
        error = label + ": not loaded";
        return false;
    }
    const JobLock lock(label, error);
    if (!lock.held()) {
        return false;
    }
    const std::string keeperFile = stateFile(label, ".keeper");
    PidRecord keeper;
    if (!liveProcess(keeperFile, keeper)) {
        error = label + ": not loaded";
        return false;
    }
    ::kill(keeper.pid, SIGTERM);
    const bool gone = waitFor(kStopTimeoutMilliseconds + kKeeperExitMarginMilliseconds,
                              [&] { return !liveProcess(keeperFile, keeper); });
    if (!gone) {
        // The keeper did not finish: end it and its job here.
        signalRecorded(stateFile(label, ".pid"), SIGKILL);
        signalRecorded(keeperFile, SIGKILL);
    }
    for (const char* suffix : {".pid", ".keeper", ".status", ".failed"}) {
        ::unlink(stateFile(label, suffix).c_str());
    }
    return true;
}

bool Launchd::start(const std::string& label, std::string& error) {
    if (!LaunchPlist::IsSafeName(label)) {
        error = label + ": not loaded";
        return false;
    }
    const JobLock lock(label, error);
    if (!lock.held()) {
        return false;
    }
    if (!signalRecorded(stateFile(label, ".keeper"), SIGUSR1)) {
        error = label + ": not loaded";
        return false;
    }
    return true;
}

bool Launchd::stop(const std::string& label, std::string& error) {
    if (!LaunchPlist::IsSafeName(label) || !list(label).loaded) {
        error = label + ": not loaded";
        return false;
    }
    const JobLock lock(label, error);
    if (!lock.held()) {
        return false;
    }
    if (!signalRecorded(stateFile(label, ".pid"), SIGTERM)) {
        error = label + ": not running";
        return false;
    }
    return true;
}

int Launchd::loadFolder(const std::string& folder, std::vector<std::string>& errors) {
    std::string daemons = folder;
    if (daemons.empty()) {
        PlatformLocations::getLaunchDaemonsDir(daemons);
    }
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(daemons.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string suffix = ".plist";
            if (name.size() > suffix.size() && name[0] != '.' &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    } else {
        errors.push_back(daemons + ": " + std::strerror(errno));
        return 0;
    }
    std::sort(names.begin(), names.end());
    int loaded = 0;
    for (const std::string& name : names) {
        const std::string path = daemons + "/" + name;
        LaunchJob job;
        std::string error;
        if (!LaunchPlist::ReadFile(path, job, error)) {
            errors.push_back(path + ": " + error);
            continue;
        }
        if (job.disabled || list(job.label).loaded) {
            continue;
        }
        if (load(path, false, error)) {
            ++loaded;
        } else if (!list(job.label).loaded) {
            errors.push_back(path + ": " + error);
        }
    }
    return loaded;
}

LaunchJobStatus Launchd::list(const std::string& label) {
    LaunchJobStatus status;
    PidRecord record;
    if (!LaunchPlist::IsSafeName(label) || !liveProcess(stateFile(label, ".keeper"), record)) {
        return status;
    }
    status.loaded = true;
    if (liveProcess(stateFile(label, ".pid"), record)) {
        status.pid = record.pid;
    }
    std::ifstream in(stateFile(label, ".status"));
    int last = 0;
    if (in >> last) {
        status.hasLastExitStatus = true;
        status.lastExitStatus = last;
    }
    struct stat st;
    status.failed = ::lstat(stateFile(label, ".failed").c_str(), &st) == 0;
    return status;
}

}  // namespace ZT
