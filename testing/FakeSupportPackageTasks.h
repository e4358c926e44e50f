/*
 * Runs a support package upload as one background job and hands back a task record for it, or
 * fails in a way the test picks. A call stores the request, acts on the current mode, looks up the
 * machine user's token and builds the job around copies of what it needs. The job then drives the
 * activity through its stages while the caller already holds the record. Tokens and the last
 * request share one mutex; the mode and the id counter are atomic.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "model/UserAccount.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"
#include "service/tasks/SupportPackageController.h"
#include "service/tasks/SupportPackageTasks.h"
#include "service/tasks/TesselSupportPackageError.h"
#include "service/tasks/TesselTaskRecord.h"
#include "service/tasks/UploadSupportPackageActivityProgress.h"

namespace ZT {
namespace test {

// Stands in for the task controller's upload task until it exists: the account step and the
// upload step, run as one job on the default pool, with the real activity, error records and
// support-package controller. Signed-in machine users are given by the test.
class FakeSupportPackageTasks : public SupportPackageTasks {
  public:
    // kRun performs the upload, kNoTask returns a null record, and the other two throw from
    // uploadSupportPackage itself, so no job is submitted.
    enum class Mode { kRun, kNoTask, kRuntimeError, kInvalidArgument };

    void signIn(const std::string& machineUser, const std::string& serverToken) {
        std::lock_guard<std::mutex> lock(_mutex);
        _tokens[machineUser] = serverToken;
    }
    void setMode(Mode mode) { _mode = mode; }
    RefPtr<UploadSupportPackageRequest> lastRequest() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lastRequest;
    }

    RefPtr<TesselTaskRecord> uploadSupportPackage(
        const RefPtr<UploadSupportPackageRequest>& request) override {
        {
            // Stored before the mode is looked at, so lastRequest() also shows requests that got
            // no task or an exception.
            std::lock_guard<std::mutex> lock(_mutex);
            _lastRequest = request;
        }
        switch (_mode.load()) {
            case Mode::kNoTask:
                return RefPtr<TesselTaskRecord>();
            case Mode::kRuntimeError:
                throw std::runtime_error("task registry unavailable");
            case Mode::kInvalidArgument:
                throw std::invalid_argument("bad upload request");
            case Mode::kRun:
                break;
        }
        // Incremented before use from a start of 1, so the first task that runs has id 2; the
        // failing modes use up no id.
        const int64_t taskId = ++_lastTaskId;
        RefPtr<UploadSupportPackageActivityProgress> activity(
            new UploadSupportPackageActivityProgress(taskId, request->getEventStreamRequestId()));
        // An unknown machine user leaves the token as it is in a new account; the job, not this
        // call, reports an empty one.
        ZTL::UserAccount account;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto found = _tokens.find(request->getMachineUser());
            if (found != _tokens.end()) {
                account.serverToken = found->second;
            }
        }
        // The captures are copies, so a later signIn() does not affect a job already made and the
        // job never touches this object.
        RefPtr<Job> job = makeLambdaJob([activity, request, account]() {
            activity->setCurrentStage(UploadSupportPackageActivityProgress::kStageValidating);
            activity->setCurrentStage(UploadSupportPackageActivityProgress::kStageUploading);
            if (account.serverToken.empty()) {
                activity->emitFailure(
                    TesselSupportPackageError::userSessionError("user session required"));
            } else {
                const int32_t rc =
                    SupportPackageController::getInstance().uploadPackage(*request, account);
                if (rc == 0) {
                    activity->setCurrentStage(UploadSupportPackageActivityProgress::kStageFinished);
                } else {
                    activity->emitFailure(
                        TesselSupportPackageError::uploadError("upload failure", rc));
                }
            }
            // Completion follows a failure too, and the job itself still ends as eJobSuccess: the
            // upload's outcome travels only through the activity.
            activity->emitCompleted();
            return eJobSuccess;
        });
        RefPtr<TesselTaskRecord> record(
            new TesselTaskRecord(taskId, "Upload support package", job));
        // Set before the job is submitted, since the job may start at once on another thread.
        record->setCancelFlag(request->getCancelFlag());
        JobManager::getInstance().submitJob(job, 0);
        return record;
    }

  private:
    std::mutex _mutex;
    std::map<std::string, std::string> _tokens;
    std::atomic<Mode> _mode{Mode::kRun};
    std::atomic<int64_t> _lastTaskId{1};
    RefPtr<UploadSupportPackageRequest> _lastRequest;
};

}  // namespace test
}  // namespace ZT
