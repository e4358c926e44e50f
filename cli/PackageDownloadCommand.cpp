/*
 * Downloads a package through the service and moves the resulting files into the working folder.
 * The command opens an event tap, starts the task with the tap's connection id, and waits while
 * the tap's callbacks record progress and outcome in a shared DownloadEventContext. The context's
 * mutex guards what the callbacks write, and finish() wakes the wait. Signals are blocked before
 * the tap is created and polled by the wait, so that an interruption can cancel the task. Once the
 * task has completed, the tap is destroyed and the files are moved one by one.
 */
#include "cli/PackageDownloadCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>

#include "cli/ActionOptions.h"
#include "cli/PackageCommands.h"
#include "cli/ProgressBar.h"
#include "cli/TesselActivityTask.h"
#include "cli/WaitNotice.h"
#include "foundation/FileActionHelper.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/Writer.h"
#include "messaging/client/TesselClient.h"
#include "messaging/tap/QvTap.h"

namespace qv1 {

namespace {

const QvTapClientDescription kTapClient = {"net.veltro.qv1tool", "1.5"};
const char kCompleteEvent[] = "tessel.deploy.download_only.complete";
// Used as a substring test: the three names below contain it, so one check lets all of them
// through to the task parsing.
const char kActivityEvents[] = "tessel.activity";
const char kProgressEvent[] = "tessel.activity.progress";
const char kErrorEvent[] = "tessel.activity.error";
const char kAbortedEvent[] = "tessel.activity.aborted";

// Ctrl-C, a kill and a closed terminal: held pending from before any thread starts, so that the
// wait takes them and cancels the task instead of leaving the service to finish it.
class InterruptionGuard {
  public:
    // Threads inherit the signal mask of the thread that creates them, so a guard built first
    // keeps these signals blocked in later threads as well. Otherwise one of those threads could
    // take the signal and end the process by its default action.
    InterruptionGuard() {
        sigemptyset(&_signals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&_signals, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &_signals, &_previous);
    }
    ~InterruptionGuard() {
        // What came after the wait ended is not acted on twice: it ends the program as usual.
        ::pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
    }
    InterruptionGuard(const InterruptionGuard&) = delete;
    InterruptionGuard& operator=(const InterruptionGuard&) = delete;

    // The interruption that arrived, 0 when none.
    int taken() {
        // A zero timeout makes this a poll: it takes one pending signal off the queue, or fails at
        // once when there is none, which becomes 0.
        const struct timespec now = {0, 0};
        const int signal = ::sigtimedwait(&_signals, nullptr, &now);
        return signal > 0 ? signal : 0;
    }

  private:
    sigset_t _signals;
    sigset_t _previous;
};

// Destroys the tap on every way out of the command.
struct TapGuard {
    // dispatchCommand sets this to null after destroying the tap itself, so that the destructor
    // does not destroy the same tap twice.
    _qvtap_instance_s* tap;
    ~TapGuard() { QvTapDestroy(tap); }
};

// The flag is set before finish() so that the woken wait finds the reason. The inner scope must
// release the mutex first, because finish() locks it again and std::mutex is not recursive.
void onConnectionLost(uint64_t, void* context, QvTapClient*) {
    auto* download = static_cast<PackageDownloadCommand::DownloadEventContext*>(context);
    {
        std::lock_guard<std::mutex> lock(download->mutex);
        download->connectionLost = true;
    }
    download->finish();
}

// Sorts an event by name. The complete event stores the staging path and ends the wait. Activity
// events need a readable task record whose request id equals the context's connection id; progress
// then redraws the bar, while error and abort record their outcome and end the wait. Other events
// are dropped.
void handleEvent(const std::string& name, const std::string& payload,
                 PackageDownloadCommand::DownloadEventContext& context) {
    const PackageDownloadCommand::NameHelper event(name);
    json::Object object;
    const bool parsed = ZT::ParseJsonObject(payload, object);
    if (event.matches(kCompleteEvent)) {
        std::string path;
        // A complete event with an unreadable payload still ends the wait; its path stays empty,
        // and moveContentFromPath answers that with 1.
        if (parsed) {
            GetJsonType<json::String>("downloadPath", path, object);
        }
        {
            std::lock_guard<std::mutex> lock(context.mutex);
            // A bar exists only if progress was drawn. It is filled to 100 of 100, and clearing
            // barLineOpen keeps waitForDownload from ending the line a second time.
            if (context.progressBar) {
                context.progressBar->setTicks(100, 100);
                context.progressBar->display();
                std::cout << std::endl;
                context.barLineOpen = false;
            }
            context.downloadPath = path;
        }
        context.finish();
        return;
    }
    if (!event.contains(kActivityEvents) || !parsed) {
        return;
    }
    json::Object taskObject;
    TesselActivityTask task;
    if (!GetJsonType<json::Object>("task", taskObject, object) ||
        !task.initWithJsonObject(taskObject)) {
        return;
    }
    std::unique_lock<std::mutex> lock(context.mutex);
    // The context's id is 0 until dispatchCommand has stored the real one, so events with another
    // id that arrive earlier are dropped too.
    if (task.eventStreamRequestId != context.connectionId) {
        return;
    }
    if (event.matches(kProgressEvent)) {
        if (!context.showProgress || !context.terminal || !context.headerShown) {
            return;
        }
        if (!context.progressBar) {
            context.progressBar = std::make_shared<ProgressBar>(std::cout);
        }
        context.progressBar->setFraction(task.percentComplete);
        context.progressBar->display();
        context.barLineOpen = true;
    } else if (event.matches(kErrorEvent)) {
        // The text being non-empty is what marks the download as failed in
        // reportedUnfinishedDownload, so it is set even when the event has no error record.
        context.error = "general error";
        const auto error = object.Find("error");
        if (error != object.End()) {
            context.errorDetail = json::Writer::ToString(error->element);
        }
        // finish() locks the same mutex; calling it with the lock still held would deadlock the
        // event thread.
        lock.unlock();
        context.finish();
    } else if (event.matches(kAbortedEvent)) {
        context.cancelled = true;
        lock.unlock();
        context.finish();
    }
}

// "/tmp/stage/a.pkg" gives "a.pkg"; a path without a slash is returned whole.
std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", "README" gives an empty string and
// ".profile" gives "profile".
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The "Downloading: " line, once the task started; the progress bar draws only after it.
void showDownloadHeader(PackageDownloadCommand::DownloadEventContext& context,
                        const PackageRequest& request) {
    // The lock keeps the event thread from drawing a bar into the middle of this line. Name foo,
    // criteria 1.2 and platform linux print "Downloading: foo,v:1.2,target:linux"; the default
    // criteria "*" is left out.
    std::lock_guard<std::mutex> lock(context.mutex);
    if (context.showProgress) {
        std::cout << "Downloading: " << request.name;
        if (request.criteria != "*") {
            std::cout << ",v:" << request.criteria;
        }
        if (!request.platform.empty()) {
            std::cout << ",target:" << request.platform;
        }
        std::cout << std::endl;
    }
    // Set in quiet mode as well; there showProgress alone keeps the bar away.
    context.headerShown = true;
}

// Waits until the download's task ends or an interruption arrives (returned, 0 when none),
// checking now and then that the service still knows the tap.
int waitForDownload(PackageDownloadCommand::DownloadEventContext& context,
                    InterruptionGuard& interruptions, _qvtap_instance_s* tap) {
    // Each round sleeps for up to 50 ms, less when finish() signals, then polls for a signal. With
    // a connection check after 2000 ms, that is roughly one check in every 40 rounds.
    std::unique_lock<std::mutex> lock(context.mutex);
    int interruption = 0;
    auto lastCheck = std::chrono::steady_clock::now();
    while (!context.done && interruption == 0) {
        context.condition.wait_for(lock, PackageDownloadCommand::kInterruptCheckInterval,
                                   [&] { return context.done; });
        // The mutex is released for the polls because the connection check can call
        // onConnectionLost, which locks it; holding it here would deadlock.
        lock.unlock();
        interruption = interruptions.taken();
        if (!context.done && std::chrono::steady_clock::now() - lastCheck >=
                                 PackageDownloadCommand::kConnectionCheckInterval) {
            // A service that stopped or forgot the registration sends nothing more: the check
            // calls the lost callback, which ends the wait.
            uint64_t ignored = 0;
            QvTapGetConnectionId(tap, &ignored);
            lastCheck = std::chrono::steady_clock::now();
        }
        lock.lock();
    }
    if (context.barLineOpen) {
        std::cout << std::endl;  // the bar's line ends before any report follows
    }
    lock.unlock();
    return interruption;
}

// Reports a download that was interrupted (cancelling its task), cancelled, failed or lost its
// connection; false when it finished.
bool reportedUnfinishedDownload(const PackageDownloadCommand::DownloadEventContext& context,
                                const PackageRequest& request, int64_t taskId, int interruption) {
    // The tests run from the most specific outcome down, and the first that applies is the only
    // one reported. An interruption counts only while the task is unfinished; if the task ended in
    // the same round, its own outcome decides.
    if (interruption != 0 && !context.done) {
        ZTL::TesselClient client;
        std::string reply;
        // Cancelling is a separate request by task id. The user is told of the cancellation even
        // if the service refuses it, and the refusal follows on a line of its own.
        const int32_t cancelled = client.CancelTask(taskId, reply);
        std::cerr << "download was cancelled (" << ::strsignal(interruption) << ")" << std::endl;
        if (cancelled != 0) {
            std::cerr << "Error: the service did not take the cancel request (" << cancelled << ")"
                      << std::endl;
        }
        return true;
    }
    if (context.cancelled) {
        std::cerr << "download was cancelled" << std::endl;
        return true;
    }
    if (!context.error.empty()) {
        std::cerr << "error downloading: '" << request.name << "' reason:" << context.error
                  << std::endl;
        const ZTL::RequestFailure cause = ZTL::RequestFailure::FromText(context.errorDetail);
        // A cause line is added only when the error record maps to a known cause; otherwise the
        // general message stands alone.
        if (cause.cause != ZTL::FailureCause::kOther && !cause.describe().empty()) {
            std::cerr << cause.describe() << std::endl;
        }
        return true;
    }
    if (context.connectionLost) {
        std::cerr << "Error: lost the connection to the service before the download finished."
                  << std::endl;
        return true;
    }
    return false;
}

}  // namespace

// Callers must not hold the mutex. Setting done under it means the wait cannot test the flag, miss
// the change and then sleep through the notification.
void PackageDownloadCommand::DownloadEventContext::finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    condition.notify_all();
}

// The payload is copied by its length, so it need not end in a zero byte; a null payload is
// handled as empty text. Events without a name or a context are ignored.
void PackageDownloadCommand::onServerEventReceived(const char* eventName, const char* payload,
                                                   unsigned long payloadLength, void* context) {
    if (eventName == nullptr || context == nullptr) {
        return;
    }
    try {
        handleEvent(eventName,
                    payload == nullptr ? std::string() : std::string(payload, payloadLength),
                    *static_cast<DownloadEventContext*>(context));
    } catch (...) {
        // A malformed event must not end the tap's thread.
    }
}

int PackageDownloadCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                            const CommonRuntimeOptions& options) {
    ActionOptions own("qv1 package download [identifier]");
    PackageRequest::declareOptions(own);
    own.add()("q,quiet", "shhh! no progress bar display");
    if (FirstWord(args) == "help") {
        std::cout << own.help() << std::endl;
        return 1;
    }
    const cxxopts::ParseResult parsed = own.parse(args);
    PackageRequest request;
    request.read(parsed);
    if (request.name.empty() && request.releaseId.empty()) {
        std::cerr << "Missing product or release-uuid for query" << std::endl;
        return 1;
    }

    // The order of these three locals matters, since they are destroyed in reverse: the tap goes
    // first, then the context its callbacks point into, and last the signal mask is restored.
    InterruptionGuard interruptions;
    DownloadEventContext context;
    context.showProgress = parsed.count("quiet") == 0;
    // Affects only the bar: with output sent to a pipe or a file, the "Downloading: " line is
    // still written.
    context.terminal = ::isatty(STDOUT_FILENO) == 1;
    TapGuard guard{QvTapCreate(&kTapClient, onServerEventReceived, &context)};
    uint64_t connectionId = 0;
    if (guard.tap != nullptr) {
        // Registered before connecting, so that a connection lost right after it is made is still
        // noticed.
        QvTapSetConnectLostCallback(guard.tap, onConnectionLost);
    }
    // Each step needs the one before it, and the chain stops at the first failure. An id of 0 is
    // refused too, as it could not be told apart from the context's initial value.
    if (guard.tap == nullptr || !QvTapConnectToTessel(guard.tap) ||
        !QvTapGetConnectionId(guard.tap, &connectionId) || connectionId == 0) {
        std::cerr << "Error connecting to the service." << std::endl;
        ZTL::RequestFailure unreachable;
        unreachable.cause = ZTL::FailureCause::kServiceUnreachable;
        PrintFailureCause(unreachable);
        return -1;
    }
    {
        // The tap is connected by now, so its thread may already be reading the id in handleEvent.
        std::lock_guard<std::mutex> lock(context.mutex);
        context.connectionId = static_cast<int64_t>(connectionId);
    }

    int32_t result = ZTL::kResultFailed;
    ZTL::RequestFailure failure;
    int64_t taskId = 0;
    if (!request.name.empty()) {
        ZTL::TesselClient client;
        const WaitNotice notice;
        // The connection id travels with the request; handleEvent later compares it with the id in
        // each task record to recognise this download's events.
        result = client.DownloadContent(&taskId, request.name, request.criteria, request.platform,
                                        static_cast<int64_t>(connectionId));
        failure = client.LastFailure();
    }
    if (result != 0) {
        request.reportFailure(std::string(), failure);
        return result;
    }
    // Reached only once the service has accepted the task. Progress events that arrived earlier
    // were not drawn.
    showDownloadHeader(context, request);

    const int interruption = waitForDownload(context, interruptions, guard.tap);
    if (reportedUnfinishedDownload(context, request, taskId, interruption)) {
        return 1;
    }
    // The outcome is known and no further events are needed, so the tap goes before the files are
    // moved.
    QvTapDestroy(guard.tap);
    guard.tap = nullptr;
    SerializableJsonObject report;
    return moveContentFromPath(context.downloadPath, ".", report, false, options);
}

// Fills `result` with one record per moved file and the totals. Files that were skipped or failed
// appear in neither, so numFiles and totalBytes cover only what this call moved.
int PackageDownloadCommand::moveContentFromPath(const std::string& source,
                                                const std::string& target,
                                                SerializableJsonObject& result, bool overwrite,
                                                const CommonRuntimeOptions& options) {
    struct stat info {};
    // An empty or missing path returns 1 without a message of its own.
    if (source.empty() || ::stat(source.c_str(), &info) != 0) {
        return 1;
    }
    if (!S_ISDIR(info.st_mode)) {
        std::cerr << "Staging location is not a valid folder: path: " << source << std::endl;
        return 1;
    }
    std::vector<std::string> entries;
    ZT::FileActionHelper::GetDirectoryItems(source, entries);
    // An empty folder does not return here: the report is still filled with zero counts, and the
    // check after it returns 1 before any JSON is written.
    if (entries.empty()) {
        std::cerr << "content was not downloaded" << std::endl;
    }
    json::Array files;
    uint64_t totalBytes = 0;
    bool failed = false;
    for (const std::string& entry : entries) {
        const std::string name = fileName(entry);
        std::string destination = target;
        ZT::FileActionHelper::AppendPathComponent(destination, name);
        struct stat existing {};
        // lstat does not follow links, so even a dangling link at the destination counts as an
        // existing file and is left alone.
        if (!overwrite && ::lstat(destination.c_str(), &existing) == 0) {
            std::cerr << "skipping file since it already exists: " << name << std::endl;
            continue;
        }
        struct stat item {};
        // Regular files only: a link or a folder in the staging folder is not ours to move.
        if (::lstat(entry.c_str(), &item) != 0 || !S_ISREG(item.st_mode) ||
            !ZT::FileActionHelper::MoveFileToPath(entry, destination, overwrite)) {
            std::cerr << "error writing file: " << name << std::endl;
            failed = true;
            continue;
        }
        // Measured at the destination, because after the move the file is no longer at its old
        // path.
        const uint64_t size = ZT::FileActionHelper::GetFileSize(destination);
        const std::string readable = ZT::FileActionHelper::GetReadableFileSize(destination);
        SerializableJsonObject record;
        record.string("filename", name)
            .string("path", destination)
            .string("extension", extensionOf(name))
            .string("filesize", readable)
            .number("sizeInBytes", static_cast<double>(size));
        files.Insert(static_cast<const json::Object&>(record));
        // With JSON output the per-file lines are left out, so that the stream holds just the one
        // document written at the end.
        if (!options.json) {
            options.out() << "transferred '" << name << "' to '" << target << "' size: " << readable
                          << std::endl;
        }
        totalBytes += size;
    }
    result.array("files", files)
        .number("numFiles", static_cast<double>(files.Size()))
        .string("sourceFolder", source)
        .string("targetFolder", target)
        .number("totalBytes", static_cast<double>(totalBytes));
    if (entries.empty()) {
        return 1;
    }
    // The JSON report is written even when some files failed; the return value of 1 is what tells
    // the caller.
    if (options.json) {
        result.serializeToJson(options.out());
        options.out() << std::endl;
    }
    return failed ? 1 : 0;
}

}  // namespace qv1
