/*
 * Serves the helper's requests from start-up to shutdown. Construction sets up logging, then
 * deployments left half done are undone, leftovers swept and the listener opened, in that order.
 * Each accepted connection feeds its messages to one dispatcher, which starts a command, reads
 * progress or cancels. A command goes to qv1, to the uninstaller or to a shared deploy runner; the
 * first two finish before the reply is sent, the last carries on after it. That runner is made on
 * first use, and its handle is the state the mutex guards.
 */
#include "deploy/stagehand/ZTStagehand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <log4cpp/Category.hh>

#include "deploy/CLIBase.h"
#include "deploy/CommandWords.h"
#include "deploy/DeployHistory.h"
#include "deploy/DeployJournal.h"
#include "deploy/HelperAccess.h"
#include "deploy/UninstallerCLI.h"
#include "deploy/DeployRollback.h"
#include "deploy/ProgressListener.h"
#include "deploy/ZTDeploymentException.h"
#include "deploy/protocol/StagehandCommands.h"
#include "deploy/stagehand/ProgramRunner.h"
#include "foundation/Log4Cpp.h"
#include "foundation/PlatformLocations.h"
#include "messaging/client/TesselClient.h"
#include "model/FileUtils.h"
#include "model/Utils.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Dictionary.h"
#include "platform/xpc/Listener.h"

namespace ZT {

namespace P = StagehandProtocol;

namespace {

log4cpp::Category& serviceLog() {
    return log4cpp::Category::getInstance(ZTStagehand::kLogCategory);
}

// An unset, empty or relative TMPDIR gives "/tmp". The null test has to come first, as the next
// one reads the first character.
std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

// The helper's own logging: the console, and a rolling file beside the service's log with the
// service log's size and backups (its output under the launch layer goes nowhere else). The
// configuration lives in a private temporary folder.
std::string setUpLogging() {
    std::string pattern = temporaryFolder() + "/tmp-tmpXXXXXX";
    // mkdtemp writes the name it picked over the six X's, so it needs a writable buffer with its
    // own terminating null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        // The empty result leaves logging without this configuration and tells the destructor that
        // there is no folder to remove.
        return std::string();
    }
    const std::string folder = name.data();
    const std::string config = folder + "/" + ZTStagehand::kConfigFileName;
    ZTL::Log4Cpp::WriteDefaultLoggingConfiguration(config, ZTStagehand::kLogFileName,
                                                   ZTStagehand::LogFolder(), false);
    ZTL::Log4Cpp::ReadLoggingConfiguration(config);
    return folder;
}

}  // namespace

std::string ZTStagehand::LogFolder() {
    std::string folder;
    PlatformLocations::getSystemLogDir(folder);
    return folder + "/Veltro";
}

std::string ZTStagehand::DefaultQv1Path() {
    std::string folder;
    PlatformLocations::getSystemAppSupportDir(folder);
    return folder + "/Veltro/Tools/qv1";
}

// Worked out afresh on each call. The sweep compares this text with the temporary folder, so the
// program has to put exactly this spelling into TMPDIR.
std::string ZTStagehand::WorkFolder() {
    std::string run;
    PlatformLocations::getRunDir(run);
    return run + "/" + kWorkFolderName;
}

// Clears away what is not the helper's own folder, makes the folder, then checks the outcome again
// before reporting success. The caller sets TMPDIR after a true result; on false `error` holds the
// text to print.
bool ZTStagehand::PrepareWorkFolder(std::string& error) {
    std::string run;
    PlatformLocations::getRunDir(run);
    std::error_code ignored;
    std::filesystem::create_directories(run, ignored);
    const std::string folder = WorkFolder();
    struct stat status;
    // lstat looks at the entry itself, so a symbolic link counts as no folder even when it points
    // to one, and the link is what gets deleted.
    if (::lstat(folder.c_str(), &status) == 0 &&
        (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())) {
        ZTL::FileUtils::DeleteNoFollow(folder);
    }
    // EEXIST is no failure here: a folder kept from an earlier run is reused, and the checks below
    // decide whether it will do.
    if (::mkdir(folder.c_str(), kWorkFolderMode) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Ownership is checked anew because the entry may have been there before mkdir. The chmod
    // matters for a reused folder, whose mode mkdir leaves alone: one found at 0755 ends at 0700.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || ::chmod(folder.c_str(), kWorkFolderMode) != 0) {
        error = folder + " is not a folder of the helper's own";
        return false;
    }
    return true;
}

std::unique_ptr<ZTStagehand> ZTStagehand::Create(Options options) {
    std::unique_ptr<ZTStagehand> stagehand(new ZTStagehand(std::move(options)));
    // Before any command can start: a new deployment must not meet a half-undone one.
    stagehand->recoverCutShortDeployments();
    // Comes after the recovery, which reads the same temporary folder, and before listening, so
    // that no command has staged files there yet that the sweep would delete.
    stagehand->sweepWorkFolder();
    if (!stagehand->listen()) {
        // Dropping the half-started object here runs its destructor, which copes with a missing
        // listener and removes the logging folder.
        return nullptr;
    }
    return stagehand;
}

ZTStagehand::ZTStagehand(Options options)
    : _options(std::move(options)), _progressListener(std::make_unique<ProgressListener>()) {
    if (_options.qv1Path.empty()) {
        _options.qv1Path = DefaultQv1Path();
    }
    // A caller's own `authorize` is kept as it is. The default holds its authorizer in a
    // shared_ptr, so every copy of the function keeps it alive.
    if (!_options.authorize) {
        auto authorizer = std::make_shared<PeerAuthorizer>();
        _options.authorize = [authorizer](const SocketPeer& peer) {
            return authorizer->check(peer);
        };
    }
    // Has to precede the first log line below. The folder is made under TMPDIR, so that variable
    // must be set before construction.
    _configFolder = setUpLogging();
    serviceLog().info("Initializing ZTDeployerService");
}

// Stopping comes first because the connection handlers hold a bare `this`. The program has by then
// called stop() itself, so it has to bear a second call.
ZTStagehand::~ZTStagehand() {
    stop();
    if (!_configFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(_configFolder, ignored);
    }
}

// Undoes abandoned deployments through their journals, then posts a failed completion for each
// product concerned. A recovery with two products gives one log line and two posts; one without
// products gives the log line alone.
void ZTStagehand::recoverCutShortDeployments() {
    const std::vector<DeployJournal::Recovery> recoveries = DeployJournal::RecoverAbandoned(
        ZTL::FileUtils::GetTempDirectory(), DeployRollback::kStashStem);
    if (recoveries.empty()) {
        return;
    }
    ZTL::TesselClient client;
    for (const DeployJournal::Recovery& recovery : recoveries) {
        serviceLog().warn(
            "Undid a deployment cut short: " + std::to_string(recovery.removed) +
            " placed items removed, " + std::to_string(recovery.restored) + " originals restored" +
            (recovery.complete ? "" : "; the stash stays at " + recovery.stashFolder));
        ZTL::TesselClient::HelperToolCompletion completion;
        completion.hasAborted = true;
        completion.hasFailed = true;
        // The wording depends on whether every original went back, since otherwise a stash remains
        // for someone to look at.
        completion.errorDescription =
            recovery.complete ? kCutShortDescription : kCutShortPartlyDescription;
        completion.errorCode = std::to_string(kDeployCode_UnknownException);
        const ZTL::TesselClient::HelperToolSource source{kCutShortOperation, _options.serviceName,
                                                         ""};
        // One report per product the deployment was installing; the service may be down.
        for (const auto& product : recovery.products) {
            const ZTL::TesselClient::HelperToolTargetContent target{product.first, product.second};
            client.PostHelperToolCompletion(source, target, completion);
        }
    }
}

void ZTStagehand::sweepWorkFolder() {
    const std::string folder = WorkFolder();
    // When the work folder could not be made, the temporary folder may be the shared one, where
    // other programs keep files, so nothing is swept.
    if (ZTL::FileUtils::GetTempDirectory() != folder) {
        return;
    }
    const std::string stashStem = DeployRollback::kStashStem;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened yields an empty range instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Two kinds of entry stay: names beginning with the stash stem, which may still hold
        // originals, and the logging folder that this run has just made.
        if (name.compare(0, stashStem.size(), stashStem) == 0 ||
            entry.path().string() == _configFolder) {
            continue;
        }
        serviceLog().info("Removing what an earlier run left: " + entry.path().string());
        ZTL::FileUtils::DeleteNoFollow(entry.path().string());
    }
}

// Opens the name and starts taking connections. An exception from any step is logged and becomes
// false, and `_listener` then stays null.
bool ZTStagehand::listen() {
    try {
        auto listener = std::make_unique<xpc::Listener>(_options.serviceName);
        // The handler must be in place before resume(), or a peer could arrive with nobody to take
        // it. It captures a bare `this`, so the listener has to be cancelled before this object
        // goes.
        listener->setPeerHandler(
            [this](const std::shared_ptr<xpc::Connection>& peer) { onPeer(peer); });
        listener->resume();
        _listener = std::move(listener);
    } catch (const std::exception& error) {
        serviceLog().error(_options.serviceName + " : listener is nil (" + error.what() + ")");
        return false;
    }
    serviceLog().info("Running service");
    return true;
}

// Valid only after listen() has succeeded, since it dereferences the listener unchecked; objects
// handed out by Create meet this.
const std::string& ZTStagehand::socketPath() const {
    return _listener->socketPath();
}

void ZTStagehand::stop() {
    if (_listener) {
        // The listener goes first, so that no new connection brings another command while the
        // runner is being wound down.
        _listener->cancel();
    }
    std::shared_ptr<DeployCLI> runner;
    {
        // Only the handle is copied under the lock. Joining with the mutex held would block any
        // connection thread in deployCLI() or cancelCommand() for as long as the deploy takes to
        // end.
        std::lock_guard<std::mutex> lock(_mutex);
        runner = _deployCLI;
    }
    if (runner) {
        if (runner->IsRunning()) {
            runner->Cancel();
        }
        runner->Join();
    }
}

// Reads the peer's credentials, asks `authorize`, and then either cancels the connection or gives
// it a handler and starts it. Credentials that cannot be read count as a refusal.
void ZTStagehand::onPeer(const std::shared_ptr<xpc::Connection>& peer) {
    serviceLog().info("shouldAcceptNewConnection");
    SocketPeer credentials;
    if (!peer->getPeer(credentials)) {
        serviceLog().warn("connection refused: its peer cannot be read");
        peer->cancel();
        return;
    }
    const PeerAuthorizer::Decision decision = _options.authorize(credentials);
    if (!decision.accepted) {
        serviceLog().warn("connection refused: uid " + std::to_string(credentials.uid) + ", pid " +
                          std::to_string(credentials.pid) + ", executable '" + decision.executable +
                          "': " + decision.reason);
        peer->cancel();
        return;
    }
    // The connection keeps this handler, so a shared pointer inside it would make the connection
    // hold itself alive for good. The handler locks the weak one per event and does nothing once
    // the connection is gone.
    std::weak_ptr<xpc::Connection> weak = peer;
    peer->setEventHandler([this, weak](const xpc::Event& event) {
        std::shared_ptr<xpc::Connection> connection = weak.lock();
        if (!connection) {
            return;
        }
        if (event.kind() == xpc::Event::Kind::kMessage) {
            onMessage(*connection, event.message());
        } else if (event.kind() == xpc::Event::Kind::kTerminationImminent) {
            connection->cancel();
        }
    });
    // Messages flow from here on, hence the handler is set before.
    peer->resume();
}

// Routes one message by its operation text. A missing operation becomes the empty string and ends
// in the unknown branch, and a sender waiting for a reply still gets one, without a result.
void ZTStagehand::onMessage(xpc::Connection& connection, const xpc::Dictionary& message) {
    const std::string* operation = message.getString(P::kOperationKey);
    const std::string op = operation != nullptr ? *operation : std::string();
    xpc::Dictionary reply;
    // Without an expected reply the branches fill a plain dictionary that is then dropped, which
    // spares them a test of their own.
    if (message.expectsReply()) {
        reply = message.createReply();
    }
    if (op == P::kRunCommand) {
        SocketPeer caller;
        connection.getPeer(caller);
        reply.setInt64(P::kResultKey, runCommand(message.getString(P::kCommandKey), caller));
    } else if (op == P::kGetProgressMessage) {
        std::string json;
        if (getProgressMessage(json)) {
            reply.setString(P::kProgressKey, json);
        }
    } else if (op == P::kCancelCommand) {
        SocketPeer caller;
        connection.getPeer(caller);
        cancelCommand(caller);
    } else {
        serviceLog().warn("unknown operation '" + op + "'");
    }
    if (message.expectsReply()) {
        connection.sendMessage(reply);
    }
}

// Returns the one runner, making it on the first call. The lock covers both test and creation, so
// two connections arriving together cannot make two runners.
std::shared_ptr<DeployCLI> ZTStagehand::deployCLI() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_deployCLI) {
        serviceLog().info("Reusing existing DeployCLI");
    } else {
        serviceLog().info("Creating new DeployCLI");
        DeployCLI::Commands commands =
            _options.commands ? _options.commands() : DeployCLI::Commands();
        // Both are read again from each run's arguments.
        const bool verbose = true;
        const bool callService = false;
        // The runner gets a bare pointer to the progress listener. That member is declared before
        // `_deployCLI` and so is destroyed after it; keep this order.
        _deployCLI = std::make_shared<DeployCLI>(verbose, callService, _progressListener.get(),
                                                 std::move(commands));
    }
    return _deployCLI;
}

// Turns down an empty command or one that meets a running deploy, then picks the handler by the
// text. The qv1 test comes before the uninstall test, and whatever matches neither is left to the
// deploy language.
int ZTStagehand::runCommand(const std::string* command, const SocketPeer& caller) {
    serviceLog().info("run command: " + (command != nullptr ? *command : std::string("nil")));
    if (command == nullptr || command->empty()) {
        serviceLog().error(_options.serviceName + " received empty command, returning 400");
        return P::kTurnedDown;
    }
    const std::shared_ptr<DeployCLI> runner = deployCLI();
    if (runner->IsRunning()) {
        serviceLog().info("Deploy already in progress, returning 400");
        return P::kTurnedDown;
    }
    if (StagehandCommands::RunQv1::matches(*command)) {
        return runQv1(*command, caller);
    }
    if (StagehandCommands::Uninstall::matches(*command)) {
        return runUninstaller(*command, caller);
    }
    const DeployCLI::StartOutcome outcome = runner->ParseAndRunAsync(*command, caller);
    // Another connection can start a deploy between the IsRunning() test above and this call, so
    // the runner's own answer is checked too.
    if (outcome.busy) {
        serviceLog().info("Deploy already in progress, returning 400");
        return P::kTurnedDown;
    }
    if (outcome.result == 0) {
        serviceLog().info("ztdeployCLI->RunAsync() returned 0");
    } else {
        serviceLog().info("Running command " + *command);
    }
    serviceLog().info(_options.serviceName +
                      " - result of deploy RunAsync: " + std::to_string(outcome.result));
    return outcome.result;
}

int ZTStagehand::runQv1(const std::string& command, const SocketPeer& caller) {
    StagehandCommands::RunQv1 run;
    StagehandCommands::RunQv1::parse(command, run);
    const std::string& parameters = run.parameters;
    // qv1 runs as root: any other user gets only the application's one request, the reset of the
    // product database, and that only as an administrator.
    if (!DeployCLI::IsTrustedCaller(caller) &&
        (parameters != kUntrustedQv1Words ||
         !HelperAccess::Allows(StagehandCommands::RunQv1::kWord, caller, _options.serviceName))) {
        serviceLog().error("qv1 '" + parameters + "' is not run for uid " +
                           std::to_string(caller.uid) + ": " +
                           HelperAccess::RefusalFor(StagehandCommands::RunQv1::kWord));
        return DeployCLI::kRefusedForCaller;
    }
    std::vector<std::string> words;
    // No shell is involved, so the words are cut here: "service repair --force" becomes three
    // arguments. An unterminated quote starts nothing and gives -1.
    if (!CommandWords::Split(parameters, words)) {
        serviceLog().error("qv1 parameters are not well formed (unterminated quote): " +
                           parameters);
        return ProgramRunner::kNotStarted;
    }
    // Blocks this connection's thread until qv1 ends. The raw wait status is the client's result,
    // so an exit code of 1 arrives as 256.
    const int status = ProgramRunner::RunAndWait(_options.qv1Path, words);
    serviceLog().info("qv1 " + parameters + " returned " + std::to_string(status));
    return status;
}

// Takes a fresh uninstaller through caller, parsing, permission and run, all on the connection's
// thread. A parse result other than 0 is returned as it stands, before permission is asked.
int ZTStagehand::runUninstaller(const std::string& command, const SocketPeer& caller) {
    std::unique_ptr<CLIBase> uninstaller = _options.uninstaller ? _options.uninstaller() : nullptr;
    if (!uninstaller) {
        serviceLog().error("no uninstaller is available for: " + command);
        return -1;
    }
    serviceLog().info("Calling Uninstaller CLI");
    uninstaller->SetCaller(caller);
    const int parsed = uninstaller->ParseLine(command);
    if (parsed != 0) {
        return parsed;
    }
    // What another user installed is removed only by an administrator.
    const std::string identifier = uninstaller->GetArgValue(UninstallerCLI::kArg_identifier);
    if (!HelperAccess::Allows(StagehandCommands::Uninstall::kWord, caller, _options.serviceName,
                              DeployHistory::InstallingUser(identifier))) {
        serviceLog().error("uninstall of '" + identifier + "' refused for uid " +
                           std::to_string(caller.uid) + ": " +
                           HelperAccess::RefusalFor(StagehandCommands::Uninstall::kWord));
        return DeployCLI::kRefusedForCaller;
    }
    serviceLog().info("Running uninstaller command");
    const int result = uninstaller->Run();
    serviceLog().info("Uninstaller command ran with result " + std::to_string(result));
    // The record of who installed the product goes only after success; after a failed run the next
    // attempt is still checked against that user.
    if (result == 0) {
        DeployHistory::ForgetInstallingUser(identifier);
    }
    return result;
}

// Fills `json` from the progress listener. On false the text may already be set but must not be
// used; the dispatcher then leaves the progress key out of its reply.
bool ZTStagehand::getProgressMessage(std::string& json) {
    if (!_progressListener) {
        serviceLog().error("progress-listener was NULL");
        return false;
    }
    _progressListener->GetJSON(json);
    return ZTL::Utils::IsUtf8(json);
}

void ZTStagehand::cancelCommand(const SocketPeer& caller) {
    serviceLog().info("cancelCommand");
    std::shared_ptr<DeployCLI> runner;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        runner = _deployCLI;
    }
    // A run is cancelled only by the user who started it (or an administrator).
    if (runner && !HelperAccess::Allows(P::kCancelCommand, caller, _options.serviceName,
                                        runner->RunCaller().uid)) {
        serviceLog().error("cancel refused for uid " + std::to_string(caller.uid) +
                           ": the run is another user's");
        return;
    }
    if (!runner) {
        serviceLog().error("self.deployCLI was nil");
        return;
    }
    serviceLog().info("Telling ztdeploy to cancel operation");
    // Asks for the cancellation without joining the runner as stop() does.
    runner->Cancel();
}

}  // namespace ZT
