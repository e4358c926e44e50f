// The task controller's uninstall and support-package tasks and its services for the rest of
// the service: the shutdown request, the self-update folder and the push-message query.

#include "foundation/DateTime.h"
#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/LoggingComponent.h"
#include "foundation/StringUtils.h"
#include "foundation/json/Serializable.h"
#include "model/QvPushMessages.h"
#include "model/TesselUserAccount.h"
#include "model/UninstallError.h"
#include "model/Version.h"
#include "service/accounts/UserController.h"
#include "service/analytics/RemoteConfiguration.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/catalogue/TesselProductData.h"
#include "service/host/EndpointConfigSource.h"
#include "service/host/TesselClientSession.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselServer.h"
#include "service/taskmodel/UninstallActivityProgress.h"
#include "service/taskmodel/UninstallRequest.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"
#include "service/tasks/SupportPackageController.h"
#include "service/tasks/TesselSupportPackageError.h"
#include "service/tasks/UploadSupportPackageActivityProgress.h"
#include "service/tasks/controller/TaskController.h"

namespace ZT {

namespace {

// Builds job chains for uninstalls and support-package uploads, and offers smaller services that
// register no task. Both task methods keep one order: take an id, create the activity that carries
// it, build the jobs, register the record, attach the cancel flag and follow-up jobs, and submit
// last. The jobs capture reference-counted objects, because they run after the method has returned
// its record. Progress and errors reach the client through the activity, while job results only
// steer the chain. A cleanup job ends each chain and takes the task out of the registry.
constexpr const char* kAnyVersion = "*";
constexpr const char* kTestCasesUnsupported = "test cases not supported yet";
constexpr const char* kPushMessagesQuery = "?client=qvappservice&v=";
constexpr const char* kPlatform = "linux";

}  // namespace

// ---- Uninstall ----

RefPtr<TesselTaskRecord> TaskController::uninstallContent(
    const RefPtr<UninstallRequest>& request, const TesselClientSession& clientSession) {
    // The id is drawn before registration because the activity needs it; createTask then gets the
    // same id, so events and record agree.
    const int64_t taskId = nextTaskId();
    // The job may run after the caller's session is gone, so it shares ownership of this copy.
    RefPtr<TesselClientSession> session(new TesselClientSession(clientSession));
    RefPtr<UninstallActivityProgress> activity(
        new UninstallActivityProgress(request, taskId, request->getEventStreamRequestId()));
    // A test case is refused: reported aborted, and nothing is removed.
    const bool testCase = !request->getTest().Empty();
    // The refusal is reported here, before the job is queued. The job still runs, returning
    // eJobAborted, so that the cleanup job behind it removes the task.
    if (testCase) {
        activity->emitCancellation(UninstallError::invalidRequest(kTestCasesUnsupported));
    }

    RefPtr<Job> job = makeLambdaJob([request, session, activity, testCase] {
        if (testCase) {
            return eJobAborted;
        }
        TesselProductData product;
        product.data.SetValue(ZTL::kProductIdentifierKey, request->getIdentifier());
        const std::string& version = request->getVersionCriteria().getQuery();
        // An empty version query becomes "*", while a query such as "2.1" is passed on unchanged.
        product.data.SetValue(ZTL::kProductVersionKey, version.empty() ? kAnyVersion : version);
        try {
            ProductController::getInstance().uninstallProduct(product, session, activity);
        } catch (const std::exception&) {
            // The uninstall has reported its own error.
            return eJobFailed;
        }
        return eJobSuccess;
    });
    // createTask throws when the user holds too many tasks. Nothing has been submitted by then, so
    // no job runs without a record.
    RefPtr<TesselTaskRecord> record =
        createTask(job, kUninstallDescription, taskId, request->getRequestPeer());
    record->setCancelFlag(request->getCancelFlag());
    job->addDescendant(makeCleanupJob(taskId, activity), 0);
    // Cleanup has to follow an aborted or failed uninstall too. Otherwise the record would stay
    // registered and keep counting towards its owner's kMaxTasksPerUser.
    job->setDescedantContinueConditions(JobBase::ContinueConditions().afterAbort().afterFailure());
    // Submitted last, so the record, its cancel flag and the cleanup job are in place before the
    // job can start.
    JobManager::getInstance().submitJob(job, kDatabasePool, kDatabaseStrand, 0);
    return record;
}

// ---- Support-package upload ----

RefPtr<TesselTaskRecord> TaskController::uploadSupportPackage(
    const RefPtr<UploadSupportPackageRequest>& request) {
    const int64_t taskId = nextTaskId();
    logTo(_log, kLogInfo,
          "supportPackage: preparing to upload support package with task id " +
              std::to_string(taskId));
    RefPtr<UploadSupportPackageActivityProgress> activity(
        new UploadSupportPackageActivityProgress(taskId, request->getEventStreamRequestId()));
    // Shared by the two steps: the account step fills it in and the upload step reads it. An empty
    // serverToken is how the second step learns that no usable account was found.
    RefPtr<TesselUserAccount> account(new TesselUserAccount());
    const RefPtr<SharedState<bool>> flag = request->getCancelFlag();
    // The pointer is copied so that the job lambdas need not capture the controller itself.
    LoggingComponent* const log = _log;
    // A request may have no flag, in which case this is false throughout.
    auto cancelled = [flag] { return flag && flag->get(); };

    RefPtr<Job> accountStep = makeLambdaJob([request, activity, account, cancelled, log] {
        if (cancelled()) {
            logTo(log, kLogInfo, "supportPackage: get session cancelled");
            activity->emitCancellation(SerializableJsonObject());
            return eJobSuccess;
        }
        activity->setCurrentStage(UploadSupportPackageActivityProgress::kStageValidating);
        const std::string& machineUser = request->getMachineUser();
        // Another user's account is looked up only for a privileged peer.
        if (!machineUser.empty() && request->getRequestPeer().mayActFor(machineUser)) {
            try {
                UserController::getInstance().findAccountForMachineUser(machineUser, *account);
            } catch (const std::exception& error) {
                logTo(log, kLogError,
                      std::string("supportPackage: account look-up failed: ") + error.what());
            }
            // Success is returned even when the look-up threw. The client hears of it from the
            // upload step, which finds the token empty and reports "user session required".
            return eJobSuccess;
        }
        logTo(log, kLogError, "supportPackage: user identity missing");
        activity->emitFailure(TesselSupportPackageError::userSessionError("user identity missing"));
        return eJobFailed;
    });
    RefPtr<Job> uploadStep = makeLambdaJob([request, activity, account, cancelled, log] {
        // Checked again because a cancel can arrive between the two steps; this is the last check
        // here before the upload begins.
        if (cancelled()) {
            logTo(log, kLogInfo, "supportPackage: upload cancelled");
            activity->emitCancellation(SerializableJsonObject());
            return eJobSuccess;
        }
        activity->setCurrentStage(UploadSupportPackageActivityProgress::kStageUploading);
        if (account->serverToken.empty()) {
            logTo(log, kLogError, "supportPackage: no user session available");
            activity->emitFailure(
                TesselSupportPackageError::userSessionError("user session required"));
            return eJobFailed;
        }
        // Zero means uploaded. Any other code is logged and passed to the client inside the upload
        // error.
        const int32_t rc = SupportPackageController::getInstance().uploadPackage(*request, *account);
        if (rc != 0) {
            logTo(log, kLogError, "supportPackage: upload failed with error " + std::to_string(rc));
            activity->emitFailure(TesselSupportPackageError::uploadError("upload failure", rc));
            return eJobFailed;
        }
        logTo(log, kLogInfo, "supportPackage: upload complete");
        activity->setCurrentStage(UploadSupportPackageActivityProgress::kStageFinished);
        return eJobSuccess;
    });

    // Only the account step is registered as the task's job; the upload and cleanup steps hang
    // from it.
    RefPtr<TesselTaskRecord> record =
        createTask(accountStep, kUploadDescription, taskId, request->getRequestPeer());
    record->setCancelFlag(flag);
    accountStep->addDescendant(uploadStep, 0);
    // The cleanup job hangs from the upload step, so the upload step must run even after the
    // account step failed, or the task would never leave the registry.
    accountStep->setDescedantContinueConditions(
        JobBase::ContinueConditions().afterAbort().afterFailure());
    uploadStep->addDescendant(makeCleanupJob(taskId, activity), 0);
    // Continue conditions are set on each job for its own descendants, so the upload step needs
    // them as well for cleanup to follow a failed upload.
    uploadStep->setDescedantContinueConditions(
        JobBase::ContinueConditions().afterAbort().afterFailure());
    JobManager::getInstance().submitJob(accountStep, kDatabasePool, kDatabaseStrand, 0);
    return record;
}

// ---- Services ----

void TaskController::sendClientShutdownRequests(const std::string& reason) {
    logTo(_log, kLogInfo, "Sending client shutdown requests");
    SerializableJsonObject content;
    content.string("reason", reason);
    content.string("time", DateTime::now().getFormattedString("%x %X"));
    TesselEventStream::getInstance().broadcast(kShutdownEvent, content);
}

// Returns once the job is queued, so the folder may still exist then; listeners learn of the
// deletion from the event. No task is registered, so there is no id to cancel by.
void TaskController::emptySelfUpdateDirectory() {
    JobManager::getInstance().submitJob(makeLambdaJob([] {
                                            try {
                                                // Links inside are removed, never followed.
                                                FileActionHelper::DeleteDirectory(
                                                    SelfUpdateController::getDownloadFolder());
                                                // Reached only when the deletion did not throw;
                                                // after a failure the job ends as eJobFailed and no
                                                // event is sent.
                                                TesselEventStream::getInstance().broadcast(
                                                    kFolderEmptiedEvent, SerializableJsonObject());
                                            } catch (const std::exception&) {
                                                return eJobFailed;
                                            }
                                            return eJobSuccess;
                                        }),
                                        0);
}

std::string TaskController::pushMessagesUrl(const std::string& serviceVariation,
                                             const Version& serviceVersion) {
    // A local copy keeps one consistent pair of roots while another thread may replace the
    // settings, and keeps the reference taken below valid until the return.
    const TaskControllerSettings settings = TaskControllerSettings::get();
    const std::string variation = ZT::LowerAscii(serviceVariation);
    const std::string& base = variation.empty() || variation == "production"
                                  ? settings.pushMessagesProductionBase
                                  : settings.pushMessagesQaBase;
    // The parts are joined without a separator, so a configured root must end in a slash.
    return base + kPushMessagesFile + kPushMessagesQuery +
           serviceVersion.GetVersionStringWithBuild() + "&platform=" + kPlatform;
}

RefPtr<Promise<RefPtr<Plenora::QvPushMessages>>> TaskController::queryPushMessages() {
    // Variation and version are read on each call, so a later query follows a changed variation.
    const std::string url =
        pushMessagesUrl(GetEndpointConfigSource().getServiceVariation(),
                        TesselServer::getServerVersion());
    return Plenora::QueryRemoteConfiguration<Plenora::QvPushMessages>(url, kPushMessagesFile);
}

}  // namespace ZT
