/*
 * Runs one deployment through a privileged helper process and keeps its outcome for a caller that
 * polls. runDeployer builds the command line and starts a worker thread, which opens the
 * connection, sends the command and waits for the helper to accept it. From then on checkProgress
 * asks for progress on the same connection, and the answers decide when the run is finished.
 * Results from other threads go through Link to the main loop, where the outcome fields are
 * written. A generation number, raised for each run and at clean-up, makes late answers from an
 * earlier run count for nothing. cleanUpHelperTool ends the connection, joins the worker and
 * removes the helper.
 */
#include "companions/installer/ZTPackageDeployer.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <log4cpp/Category.hh>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "deploy/protocol/StagehandProtocol.h"
#include "foundation/PlatformLocations.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Dictionary.h"

namespace ZT {

namespace P = StagehandProtocol;

namespace {

// Used under both the system log folder and the shared folder; LogFilePath and makeTarnbyDirectory
// must agree on it, or the log's folder would not be the one prepared.
constexpr const char* kTarnbyFolderName = "Tarnby";

log4cpp::Category& deployerLog() {
    return log4cpp::Category::getInstance(ZTPackageDeployer::kLogCategory);
}

}  // namespace

// Work handed from other threads to the main loop: a locked queue and an eventfd that the main
// loop watches. The lock and the descriptor order the hand-over for every thread (GLib's own
// queue is invisible to the thread checker).
class ZTPackageDeployer::MainLoopInbox {
  public:
    // Non-blocking, so that neither the read in drain nor the write in post can stall its thread.
    MainLoopInbox() : _eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (_eventFd >= 0) {
            _source = g_unix_fd_add(_eventFd, G_IO_IN, &MainLoopInbox::drain, this);
        }
    }
    // Whoever holds the last reference (maybe a connection's thread) only closes the descriptor:
    // the main loop's source went in close().
    ~MainLoopInbox() {
        if (_eventFd >= 0) {
            ::close(_eventFd);
        }
    }
    MainLoopInbox(const MainLoopInbox&) = delete;
    MainLoopInbox& operator=(const MainLoopInbox&) = delete;

    // Main thread: stops draining; later work is dropped.
    void close() {
        // May run from inside drain, when a work item destroys the deployer; GLib allows a source
        // to be removed during its own callback.
        if (_source != 0) {
            g_source_remove(_source);
            _source = 0;
        }
        // Declared before the lock and so destroyed after it is released: what the dropped items
        // hold is let go without the mutex, and a destructor that posts would not deadlock.
        std::deque<std::function<void()>> dropped;
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
        dropped.swap(_work);
    }

    // Callable from any thread. The item is queued before the descriptor is written, both under
    // the lock, so a wake-up finds its work there. After close() the item is discarded without
    // running.
    void post(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) {
            return;
        }
        _work.push_back(std::move(work));
        // The counter only has to be nonzero. Three posts before the loop wakes leave 3, one read
        // brings it back to 0, and a single drain runs all three items in order. A write that
        // fails because the counter is full loses nothing, as the descriptor is readable already.
        const uint64_t one = 1;
        (void)!::write(_eventFd, &one, sizeof one);
    }

  private:
    static gboolean drain(gint fd, GIOCondition, gpointer data) {
        // The counter is reset before the queue is taken. Work posted in between is either taken
        // now, leaving one empty drain to follow, or waits with the descriptor readable. The other
        // way round its wake-up could be swallowed.
        uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        auto* inbox = static_cast<MainLoopInbox*>(data);
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(inbox->_mutex);
            work.swap(inbox->_work);
        }
        // Run without the lock, so an item may post further work; that goes into the emptied queue
        // and waits for the next drain.
        for (auto& item : work) {
            item();  // may destroy the deployer, never the inbox: the link holds it
        }
        return G_SOURCE_CONTINUE;
    }

    const int _eventFd;
    unsigned _source = 0;  // main thread only
    std::mutex _mutex;     // the queue and the closed flag
    std::deque<std::function<void()>> _work;
    bool _closed = false;
};

namespace {

bool removeWithAuthority(const PrivilegedAuthority::Authorization* authorization,
                         std::string& error) {
    // The pointer is null when runDeployer was given no authorization, and removal is then
    // reported as a failure instead of being tried.
    if (authorization == nullptr) {
        error = "no authorization";
        return false;
    }
    PrivilegedError failure;
    if (PrivilegedAuthority::Get()->removeHelper(ZTPackageDeployer::kServiceName, *authorization,
                                                 failure)) {
        return true;
    }
    error = failure.message;
    return false;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    // lstat does not follow a link at the end of the path, so a link to a folder does not count as
    // a folder.
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether a folder may be made at the path: its parent is a folder and the name is free or
// already a folder.
bool canBeFolder(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode);
    }
    // Only the nearest parent is looked at. For "/a/b/Tarnby" with nothing there, "/a/b" must be a
    // folder; for "/Tarnby" the cut at position 0 would leave an empty string, so "/" is used.
    const size_t slash = path.find_last_of('/');
    return errno == ENOENT && slash != std::string::npos &&
           isFolder(slash == 0 ? "/" : path.substr(0, slash));
}

// Makes the folder and its missing parents, 0755, never through a link; whether it is a
// folder afterwards.
bool makeFolder(const std::string& path) {
    std::string current;
    // Starts behind the leading slash, so the first piece is not empty. "/a/b/Tarnby" is made in
    // the steps "/a", "/a/b" and "/a/b/Tarnby".
    size_t from = 1;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        current = path.substr(0, slash);
        // EEXIST is the normal case for the upper folders, but it also comes when a file has the
        // name, which is why isFolder is asked next.
        if (::mkdir(current.c_str(), ZTPackageDeployer::kSharedFolderMode) != 0 &&
            errno != EEXIST) {
            return false;
        }
        if (!isFolder(current)) {
            return false;  // a file or a link in the way
        }
        from = slash + 1;
    }
    return isFolder(path);
}

// Whether this process may make system folders: root, or the owner of the root folder that tests
// put everything under.
bool mayMakeSystemFolders() {
    if (::geteuid() == 0) {
        return true;
    }
    const std::string root = PlatformLocations::getRootPrefix();
    struct stat status {};
    // A root prefix that is empty or "/" means the real system, where ownership is not enough and
    // only the root user passes.
    return !root.empty() && root != "/" && ::stat(root.c_str(), &status) == 0 &&
           status.st_uid == ::geteuid();
}

}  // namespace

ZTPackageDeployer::ZTPackageDeployer() : ZTPackageDeployer(Environment()) {}

ZTPackageDeployer::ZTPackageDeployer(Environment environment) : _env(std::move(environment)) {
    // A caller may bring its own way to the main loop, its own helper removal and its own clock;
    // whatever is left empty gets the default. The inbox exists only with the default posting.
    if (!_env.postToMain) {
        _inbox = std::make_shared<MainLoopInbox>();
        std::shared_ptr<MainLoopInbox> inbox = _inbox;
        // The function holds the inbox itself, and the link copies the function, so work posted by
        // a connection's thread finds the inbox alive even after the deployer is gone.
        _env.postToMain = [inbox](std::function<void()> work) { inbox->post(std::move(work)); };
    }
    _link = std::make_shared<Link>();
    _link->postToMain = _env.postToMain;
    // A plain back pointer, used on the main loop only and set to null by the destructor; the link
    // may outlive the deployer through the handlers that hold it.
    _link->deployer = this;
    if (!_env.removeHelper) {
        _env.removeHelper = removeWithAuthority;
    }
    if (!_env.now) {
        _env.now = [] { return std::time(nullptr); };
    }
    std::string resources;
    PlatformLocations::getMainBundleResourcesDir(resources);
    packagesPath = resources + "/packages";
}

ZTPackageDeployer::~ZTPackageDeployer() {
    // The order matters: with the pointer cleared, work already queued does nothing. Then the
    // worker, which uses this object, is joined, and the inbox is closed last, when the worker can
    // no longer post.
    _link->deployer = nullptr;
    stopWorker();
    if (_inbox) {
        _inbox->close();
    }
}

std::shared_ptr<xpc::Connection> ZTPackageDeployer::connection() const {
    // Returns a copy of the handle, so a caller can go on using the connection after another
    // thread has taken it out of the member.
    std::lock_guard<std::mutex> lock(_connectionMutex);
    return _connection;
}

bool ZTPackageDeployer::hasConnection() const {
    return connection() != nullptr;
}

// Works whatever point the worker has reached. If its connection is not published yet, it sees
// _stopping and cancels it itself; if it is, closeConnection cancels it here. Either way the join
// does not have to wait for the helper's reply. A call without a running worker is harmless.
void ZTPackageDeployer::stopWorker() {
    {
        std::lock_guard<std::mutex> lock(_connectionMutex);
        _stopping = true;
    }
    closeConnection();  // ends a wait for the command's reply
    if (_worker.joinable()) {
        _worker.join();
    }
}

bool ZTPackageDeployer::IsSkippableIdentifier(const std::string& identifier) {
    // An empty name would leave a gap in the comma-separated skip list.
    if (identifier.empty()) {
        return false;
    }
    for (const char c : identifier) {
        // The accepted characters are spelled out, independent of the locale. Spaces, quotes and
        // commas are turned away because they would end the value or split one name into two:
        // "a,b" would skip two packages.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string ZTPackageDeployer::LogFilePath(const std::string& suiteDisplayName,
                                           std::time_t seconds) {
    std::string name = suiteDisplayName;
    // Slashes would lead into other folders and spaces are awkward in a file name, so both become
    // underscores: "Suite A/B" at second 1000 gives "Suite_A_B_installer_1000.log" in the Tarnby
    // log folder.
    for (char& c : name) {
        if (c == ' ' || c == '/') {
            c = '_';
        }
    }
    std::string logs;
    PlatformLocations::getSystemLogDir(logs);
    return logs + "/" + kTarnbyFolderName + "/" + name + "_installer_" +
           std::to_string(static_cast<long long>(seconds)) + ".log";
}

bool ZTPackageDeployer::ComposeCommandLine(const std::string& packagesPath,
                                           const std::vector<std::string>& skip,
                                           bool viaApplication, bool skipTesselRegistration,
                                           const std::string& logPath, std::string& line) {
    // Cleared first and filled only at the very end, so a false result leaves an empty line and
    // never half a command.
    line.clear();
    // A quote would end the quoted value early and let the rest read as further options.
    if (packagesPath.find('"') != std::string::npos || logPath.find('"') != std::string::npos) {
        return false;
    }
    // With the path "/r/packages", the packages a and b to skip, neither flag and the log
    // "/l/x.log", the result reads dir="/r/packages" skip=a,b --verbose  log="/l/x.log".
    std::string text = "dir=\"" + packagesPath + "\"";
    if (viaApplication) {
        text += " --installing-via-zta ";
    }
    if (!skip.empty()) {
        text += " skip=";
        for (size_t i = 0; i < skip.size(); ++i) {
            // One unfit name rejects the whole command: leaving it out instead would install a
            // package that the user had deselected.
            if (!IsSkippableIdentifier(skip[i])) {
                return false;
            }
            text += (i == 0 ? "" : ",") + skip[i];
        }
    }
    text += " --verbose ";
    if (skipTesselRegistration) {
        text += " --notesselcalls  ";
    }
    text += " log=\"" + logPath + "\"";
    line = std::move(text);
    return true;
}

ZTPackageDeployer::Progress ZTPackageDeployer::ParseProgress(const std::string& json) {
    Progress progress;
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    // Text that is not a JSON object returns with valid unset, which onProgressReply takes as no
    // news. An empty object is valid but has none of the three values.
    if (document.HasParseError() || !document.IsObject()) {
        return progress;
    }
    progress.valid = true;
    // Numbers read as integers; fractions are cut, values beyond an int are clamped.
    auto integer = [](const rapidjson::Value& value, int& out) {
        if (value.IsInt()) {
            out = value.GetInt();
        } else if (value.IsNumber()) {
            // Reached by fractions and by whole numbers too large for an int: 99.9 becomes 99 and
            // 1e12 the largest int. The limits are tested before the cast, because casting an
            // out-of-range double to int is undefined.
            const double number = value.GetDouble();
            if (std::isnan(number)) {
                out = 0;
            } else if (number >= static_cast<double>(std::numeric_limits<int>::max())) {
                out = std::numeric_limits<int>::max();
            } else if (number <= static_cast<double>(std::numeric_limits<int>::min())) {
                out = std::numeric_limits<int>::min();
            } else {
                out = static_cast<int>(number);
            }
        } else {
            // A string or a boolean in place of a number counts as absent, so the matching
            // has-flag stays false.
            return false;
        }
        return true;
    };
    const auto text = document.FindMember("progressText");
    if (text != document.MemberEnd() && text->value.IsString()) {
        progress.hasText = true;
        progress.text.assign(text->value.GetString(), text->value.GetStringLength());
    }
    const auto percent = document.FindMember("progressPercent");
    if (percent != document.MemberEnd()) {
        progress.hasPercent = integer(percent->value, progress.percent);
    }
    const auto error = document.FindMember("error");
    if (error != document.MemberEnd()) {
        progress.hasError = integer(error->value, progress.error);
    }
    return progress;
}

// Returns 0 as soon as the worker is started, which says nothing about the installation. The
// outcome is in deployerFinished, deployerResult and deployerOutput, and even a command that could
// not be composed is reported there.
int ZTPackageDeployer::runDeployer(
    std::shared_ptr<PrivilegedAuthority::Authorization> authorization,
    const std::vector<std::string>& deselectedPackages, const Options& options) {
    deployerResult = 0;
    deployerFinished = false;
    deployerOutput.clear();
    authRef = std::move(authorization);
    shouldSkipTesselRegistration = options.shouldSkipTesselRegistration;
    // An earlier worker has to be joined before _worker is assigned again, since assigning to a
    // joinable std::thread ends the program. Only then may _stopping be taken back, or that worker
    // could still publish its connection.
    stopWorker();
    {
        std::lock_guard<std::mutex> lock(_connectionMutex);
        _stopping = false;
    }
    // Anything the earlier run still has in the queue carries the old number and is dropped by
    // Link::post.
    const unsigned generation = ++_generation;
    const char* via = std::getenv(kViaApplicationVariable);
    std::string line;
    const bool composed = ComposeCommandLine(
        packagesPath, deselectedPackages, via != nullptr && std::string(via) == "1",
        shouldSkipTesselRegistration, LogFilePath(suiteDisplayName, _env.now()), line);
    // The line is composed beforehand and copied in, so the worker does not read members that the
    // main thread may change. It does use this object, which is why the destructor joins it.
    _worker = std::thread([this, link = _link, generation, composed, line] {
        runDeployerImpl(link, generation, composed, line);
    });
    return 0;
}

void ZTPackageDeployer::Link::post(unsigned generation, std::function<void()> work) const {
    // Keeps the link alive until the work has run or been dropped, so the check below can be made
    // even if the deployer has gone.
    std::shared_ptr<const Link> self = shared_from_this();
    postToMain([self, generation, work = std::move(work)] {
        // Checked when the work runs, not when it is posted: an item posted in run 1 and reached
        // after run 2 has begun is skipped. The work itself may therefore use link->deployer
        // without a further test.
        if (self->deployer != nullptr && generation == self->deployer->_generation) {
            work();
        }
    });
}

// Runs on the worker thread: it reaches the deployer only for the connection handle, under its
// lock, until stopWorker has joined it; results go through the link.
void ZTPackageDeployer::runDeployerImpl(const std::shared_ptr<const Link>& link,
                                        unsigned generation, bool composed,
                                        const std::string& line) {
    deployerLog().info("RunDeployerImpl");
    if (!composed) {
        deployerLog().error(
            "The deploy command was not sent: the packages path or a package to skip "
            "cannot go into it safely");
        link->post(generation, [link] {
            link->deployer->finish(
                kResultUnsafeCommand,
                "The installer's packages folder or package list cannot be passed to the "
                "installation helper.");
        });
        return;
    }
    std::shared_ptr<xpc::Connection> connection;
    try {
        connection = xpc::Connection::createMachService(_env.serviceName);
    } catch (const std::exception&) {
        connection = nullptr;
    }
    if (!connection) {
        deployerLog().error("self.xpc_stagehand is nil");
        link->post(generation, [link] {
            link->deployer->finish(kResultNoHelper,
                                   "The installation helper could not be reached.");
        });
        return;
    }
    // The handler holds the link and the generation but not the deployer, as the connection may
    // report its end late and on another thread.
    connection->setEventHandler([link, generation](const xpc::Event& event) {
        if (event.kind() == xpc::Event::Kind::kConnectionInvalid) {
            link->post(generation,
                       [link, generation] { link->deployer->onConnectionLost(generation); });
        }
    });
    // Opened before it is published: a progress question sent on a connection not yet opened
    // is answered as a lost connection, which would end the deployment.
    connection->resume();
    bool published = false;
    {
        std::lock_guard<std::mutex> lock(_connectionMutex);
        // Tested under the same lock that stopWorker uses to set it, so either this thread sees
        // the stop or closeConnection finds the published connection; no case falls between the
        // two.
        if (!_stopping) {
            _connection = connection;
            published = true;
        }
    }
    if (!published) {
        connection->cancel();  // stopped meanwhile
        return;
    }

    xpc::Dictionary request;
    request.setString(P::kOperationKey, P::kRunCommand);
    request.setString(P::kCommandKey, line);
    // Blocks this thread until the helper replies or the connection is cancelled. This wait is the
    // reason for having a worker; the main loop stays free for progress questions meanwhile.
    const xpc::Event reply = connection->sendMessageWithReplySync(request);
    if (reply.isError()) {
        deployerLog().error("remote interface is nil, can't communicate with service");
        link->post(generation, [link] {
            link->deployer->finish(kResultNoHelper,
                                   "The installation helper could not be reached.");
        });
        return;
    }
    const int code = static_cast<int>(reply.message().getInt64(P::kResultKey));
    deployerLog().info("stagehand result is: " + std::to_string(code));
    // A zero only says that the command was accepted, so nothing is posted for it; the end of the
    // run comes through the progress replies.
    if (code != 0) {
        link->post(generation, [link, code] {
            link->deployer->finish(code, "The installation helper turned the installation down.");
        });
    }
}

// The first result stands. A lost connection reported after an error, for example, does not
// replace that error's code and text.
void ZTPackageDeployer::finish(int result, const std::string& output) {
    if (deployerFinished) {
        return;
    }
    deployerResult = result;
    deployerOutput = output;
    deployerFinished = true;
}

// Both the connection's event handler and a failed progress question lead here. Losing the helper
// before the end is a failure with kResultNoHelper, whereas after the end it is expected and
// ignored.
void ZTPackageDeployer::onConnectionLost(unsigned generation) {
    if (generation != _generation || deployerFinished) {
        return;
    }
    deployerLog().error("The connection to the installation helper was lost");
    finish(kResultNoHelper, "The connection to the installation helper was lost.");
}

// Asks one question at a time: a tick that comes before the last answer has arrived sends nothing.
// Before the worker has published its connection there is nobody to ask, and the call just
// returns.
void ZTPackageDeployer::checkProgress() {
    const std::shared_ptr<xpc::Connection> current = connection();
    if (!current || _progressAwaited) {
        return;
    }
    _progressAwaited = true;
    xpc::Dictionary request;
    request.setString(P::kOperationKey, P::kGetProgressMessage);
    const unsigned generation = _generation;
    std::shared_ptr<const Link> link = _link;
    // The reply handler only copies what it needs out of the message and posts it; the fields are
    // changed in onProgressReply on the main loop.
    current->sendMessageWithReply(request, [link, generation](const xpc::Event& reply) {
        const bool error = reply.isError();
        const std::string* text = error ? nullptr : reply.message().getString(P::kProgressKey);
        const bool hasProgress = text != nullptr;
        std::string json = hasProgress ? *text : std::string();
        link->post(generation, [link, generation, error, hasProgress, json] {
            link->deployer->onProgressReply(generation, error, hasProgress, json);
        });
    });
}

void ZTPackageDeployer::onProgressReply(unsigned generation, bool error, bool hasProgress,
                                        const std::string& json) {
    _progressAwaited = false;
    // A failed question counts as a lost connection, and the observer is not told; the caller
    // learns of it from the outcome fields.
    if (error) {
        onConnectionLost(generation);
        return;
    }
    const Progress progress = hasProgress ? ParseProgress(json) : Progress();
    if (progress.valid) {
        // An error is looked at before the percentage, so a message with both "error":5 and
        // "progressPercent":100 ends as a failure with result 5.
        if (progress.hasError && progress.error != 0) {
            deployerResult = progress.error;
            deployerOutput = progress.text;
            deployerFinished = true;
        } else if (progress.percent >= 100) {
            deployerResult = 0;
            deployerFinished = true;
        }
    }
    // Called after the outcome is recorded, so an observer that looks at the deployer sees the new
    // state. It is also called for replies without usable progress, with valid unset.
    if (_observer) {
        _observer(progress);
    }
}

// Sends the request and does not wait. The connection stays open and the run goes on until a
// progress reply brings the end, so the caller has to keep calling checkProgress.
void ZTPackageDeployer::cancelInstallation() {
    deployerLog().info("cancelInstallation");
    const std::shared_ptr<xpc::Connection> current = connection();
    if (!current) {
        deployerLog().warn("RemoteObjectProxy is nil in cancelInstallation");
        return;
    }
    xpc::Dictionary request;
    request.setString(P::kOperationKey, P::kCancelCommand);
    current->sendMessage(request);
}

void ZTPackageDeployer::closeConnection() {
    std::shared_ptr<xpc::Connection> closing;
    {
        std::lock_guard<std::mutex> lock(_connectionMutex);
        // Taken out under the lock but cancelled after it is released, so that other users of the
        // handle are not held up by the cancel. The swap also makes a second call find nothing to
        // close.
        closing.swap(_connection);
    }
    if (closing) {
        closing->cancel();
    }
    // A question still open on the closed connection may belong to an older generation by now; its
    // reply would then be dropped and never clear this flag, and the next run would not ask at
    // all.
    _progressAwaited = false;
}

void ZTPackageDeployer::cleanUpHelperTool() {
    // Closing and removal happen once; later calls return here.
    if (_cleanedUp) {
        return;
    }
    _cleanedUp = true;
    // Raised before the connection is cancelled, since cancelling can itself report an invalid
    // connection, which would otherwise be handled as a lost helper.
    ++_generation;  // what the closed connection still reports no longer counts
    stopWorker();
    deployerLog().info("Cleanup helper tool");
    deployerLog().info("removing helper tool...");
    std::string error;
    // Done after the worker has been joined, so nothing of this run is still talking to the helper
    // when it is removed. A failure is only logged and leaves the deployment's result as it was.
    if (_env.removeHelper(authRef.get(), error)) {
        deployerLog().info("The helper tool was removed");
    } else {
        deployerLog().error("The helper tool could not be removed: " + error);
    }
}

bool ZTPackageDeployer::makeTarnbyDirectory() {
    std::string logs;
    std::string shared;
    PlatformLocations::getSystemLogDir(logs);
    PlatformLocations::getSharedDir(shared);
    logs += std::string("/") + kTarnbyFolderName;
    shared += std::string("/") + kTarnbyFolderName;
    // Without the rights nothing is created and the answer is a forecast: whether the shared
    // folder is there already or has a parent to go into. The log folder has no part in the
    // answer.
    if (!mayMakeSystemFolders()) {
        // The helper makes them as root during the deployment.
        return canBeFolder(shared);
    }
    if (!isFolder(logs)) {
        makeFolder(logs);  // the helper writes the log there; its own failure shows later
    }
    // An existing folder is accepted as it stands; only a missing one is made.
    return isFolder(shared) || makeFolder(shared);
}

}  // namespace ZT
