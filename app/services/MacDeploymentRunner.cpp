/*
 * Carries out uninstall, repair and database-reset requests by sending one-line commands to a
 * privileged helper process. The requesting thread blesses the helper first, and submit() then
 * moves the sending to a pool job, so the caller does not wait for the reply. On the job,
 * sendAsAdministrator() wraps sendCommand() and adds one granted retry when the helper answers
 * 403. The kept _authorization is shared by blessing and granting, so both touch it only under
 * _blessMutex. An uninstall reports through its activity object, while repair and reset report
 * through the log and the host's dialogs.
 */
#include "app/services/MacDeploymentRunner.h"

#include <stdexcept>
#include <thread>

#include "app/services/AppServicesHost.h"
#include "app/services/DMUninstallActivityProgress.h"
#include "deploy/protocol/StagehandClient.h"
#include "deploy/protocol/StagehandCommands.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/SystemLog.h"
#include "model/UninstallError.h"

namespace ZT {

namespace {

constexpr const char* kRunnerLogComponent = "DeploymentRunner";
constexpr const char* kPermissionsNeeded = "permissions needed";
constexpr const char* kCantStartHelper = "Can't start XPC helper";
// The helper's answer to a request its caller may not make (DeployCLI::kRefusedForCaller).
constexpr int kRefusedForCaller = 403;

}  // namespace

MacDeploymentRunner::MacDeploymentRunner(std::shared_ptr<PrivilegedAuthority> authority,
                                         std::string serviceName)
    : _authority(std::move(authority)),
      _serviceName(std::move(serviceName)),
      _log(Logger::getSharedInstance()->getLoggingComponent(kRunnerLogComponent)),
      _blessMutex(true) {}

MacDeploymentRunner::~MacDeploymentRunner() = default;

std::string MacDeploymentRunner::UninstallCommand(const std::string& identifier,
                                                  const std::string& version, int64_t taskId) {
    return StagehandCommands::Uninstall{identifier, version, taskId}.write();
}

// Calls itself at most once: the retry happens only when this call found a kept authorization, and
// that one is dropped first, so the nested call makes its own and cannot retry again.
bool MacDeploymentRunner::blessHelper() {
    ScopedLock lock(_blessMutex);
    // Read before one is created below, because afterwards a kept authorization and a new one look
    // the same.
    const bool cached = _authorization != nullptr;
    if (!cached) {
        PrivilegedError error;
        // Without an authority the result is null as well, so getting past this block also means
        // that _authority may be dereferenced below.
        _authorization = _authority ? _authority->createAuthorization(error) : nullptr;
        if (!_authorization) {
            SystemLog::Write("Failed to create AuthorizationRef. Error code: " +
                             std::to_string(error.code));
            return false;
        }
    }
    PrivilegedError error;
    if (_authority->blessHelper(kHelperLabel, *_authorization, error)) {
        // The pause runs with the lock still held, so another request's blessing waits for it too.
        std::this_thread::sleep_for(kPauseAfterBlessing);
        return true;
    }
    // Dropped after a failure with a new authorization as well, so the next request starts from a
    // fresh one.
    _authorization.reset();
    if (cached) {
        return blessHelper();  // once more, with a fresh authorization
    }
    // Reached only when a freshly made authorization failed. A first failure with a kept one is
    // retried without a message, so the user sees at most one error per request.
    SystemLog::Write("Failed to bless : " + error.message);
    if (AppServicesHost* host = AppServicesHost::current()) {
        host->presentError(error.message);
    }
    return false;
}

void MacDeploymentRunner::uninstallContent(const std::string& identifier,
                                           const std::string& version,
                                           const DMUninstallOptions& options,
                                           const RefPtr<DMUninstallActivityProgress>& activity) {
    // Built before the blessing, so a value that cannot go into the command throws while the
    // activity is still untouched and no job exists.
    const std::string command = UninstallCommand(identifier, version, options.taskId);
    if (!blessHelper()) {
        // The activity is ended here because no job will be submitted that could end it later.
        activity->emitFailure(UninstallError::invalidRequest(kPermissionsNeeded));
        activity->emitCompleted();
        throw std::runtime_error(kCantStartHelper);
    }
    // The job holds its own copy of the command and its own reference to the activity, since this
    // call may return before the job runs.
    submit([this, command, activity] { runUninstall(command, activity); });
}

// Ends the activity only where no report from the helper is to be expected. A reply of 0 leaves it
// open, and the helper's later reports finish it.
void MacDeploymentRunner::runUninstall(const std::string& command,
                                       const RefPtr<DMUninstallActivityProgress>& activity) {
    activity->setCurrentStage(DMUninstallActivityProgress::kStageUninstalling);
    int reply = 0;
    switch (sendAsAdministrator(command, PrivilegedActGrant::kUninstall, kUninstallRefused,
                                reply)) {
        case SendResult::kReplied:
            // A refusal that outlived the administrator step arrives here as well: the reply is
            // still 403, and the text becomes "helper refused the command (403)".
            if (reply != 0) {
                abandonUninstall(activity, "helper refused the command (" +
                                               std::to_string(reply) + ")");
            }
            break;
        case SendResult::kNoHelper:
        case SendResult::kNoConnection:
            abandonUninstall(activity, kCantStartHelper);
            break;
        case SendResult::kNoReply:
            // The helper may still be at work: its reports end the uninstall.
            logTo(_log, kLogWarning, "The helper did not answer the uninstall command in time");
            break;
    }
}

void MacDeploymentRunner::repairService() {
    // blessHelper() has already logged why it failed, so there is nothing to add here.
    if (!blessHelper()) {
        return;
    }
    submit([this] {
        int reply = 0;
        const std::string repair = StagehandCommands::Repair{kRepairedProducts}.write();
        // The call has to come first in the condition, because it fills `reply` for the second
        // test. A remaining 403 was already presented to the user inside the call, so no restart
        // is offered. Another nonzero reply, say 5, is logged and still leads to the restart
        // dialog.
        if (sendAsAdministrator(repair, PrivilegedActGrant::kRepairService, kRepairRefused,
                                reply) != SendResult::kReplied ||
            reply == kRefusedForCaller) {
            return;
        }
        if (reply != 0) {
            logTo(_log, kLogWarning,
                  "The helper answered the repair with " + std::to_string(reply));
        }
        if (AppServicesHost* host = AppServicesHost::current()) {
            host->showRestartDialog();
        }
    });
}

void MacDeploymentRunner::resetDatabase() {
    if (!blessHelper()) {
        return;
    }
    submit([this] {
        int reply = 0;
        // The result and the reply are not used: a refusal is presented inside the call, and a
        // reset has no dialog to follow it.
        sendAsAdministrator(StagehandCommands::RunQv1{kResetQv1Parameters}.write(),
                            PrivilegedActGrant::kResetDatabase, kResetRefused, reply);
    });
}

MacDeploymentRunner::SendResult MacDeploymentRunner::sendAsAdministrator(
    const std::string& command, const char* act, const char* refusal, int& reply) {
    const SendResult sent = sendCommand(command, reply);
    if (sent != SendResult::kReplied || reply != kRefusedForCaller) {
        return sent;
    }
    // Not the user's to do alone: an administrator grants this one act (asked through the
    // platform's prompt), and the request goes once more.
    PrivilegedError error;
    // Declared outside the block so that the lock covers only the grant. The second send can last
    // as long as the reply timeout and must not hold up other blessings.
    bool granted = false;
    {
        ScopedLock lock(_blessMutex);
        // Another request's failed blessing may have dropped the authorization since this one was
        // blessed.
        if (!_authorization && _authority) {
            _authorization = _authority->createAuthorization(error);
        }
        granted = _authorization && _authority->grantAct(kHelperLabel, act, *_authorization, error);
    }
    // Without a grant nothing is sent again. The first result stands, with `reply` still 403, so
    // the callers see a refusal.
    const SendResult again = granted ? sendCommand(command, reply) : sent;
    if (!granted || (again == SendResult::kReplied && reply == kRefusedForCaller)) {
        // With the repair refusal and an error text "cancelled" the user reads "Only an
        // administrator can repair the service. cancelled"; without an error text the refusal
        // stands alone.
        const std::string message =
            std::string(refusal) + (error.message.empty() ? "" : " " + error.message);
        logTo(_log, kLogWarning, message);
        if (AppServicesHost* host = AppServicesHost::current()) {
            host->presentError(message);
        }
    }
    return again;
}

MacDeploymentRunner::SendResult MacDeploymentRunner::sendCommand(const std::string& command,
                                                                 int& reply) const {
    try {
        StagehandClient client(_serviceName);  // one connection per command
        bool timedOut = false;
        // A false return has two meanings, which `timedOut` separates. The uninstall depends on
        // the difference: it goes on after a timeout but is abandoned without a connection.
        if (client.runCommand(command, reply, _replyTimeout, &timedOut)) {
            return SendResult::kReplied;
        }
        return timedOut ? SendResult::kNoReply : SendResult::kNoConnection;
    } catch (const std::exception&) {
        SystemLog::Write("ERROR - remote interface is nil, can't communicate with service");
        return SendResult::kNoHelper;
    }
}

void MacDeploymentRunner::submit(std::function<void()> body) {
    // The job counts as successful whenever the body returns, because each body reports its own
    // failures.
    JobManager::getInstance().submitJob(makeLambdaJob([body = std::move(body)] {
                                            body();
                                            return eJobSuccess;
                                        }),
                                        0);
}

}  // namespace ZT
