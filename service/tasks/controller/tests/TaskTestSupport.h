/*
 * Supports the task tests with an activity that stores reports as text, a few file helpers and a
 * builder for deployment requests. Each listener callback formats its report and hands it to
 * record(), which puts the reporter's type in front and appends the line under a mutex. Tests read
 * the lines back through reports() or heard(), both of which work on a copy, so a job may still be
 * reporting meanwhile.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/RefPtr.h"
#include "model/TesselActivityError.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

// A deployment's task activity that keeps what it hears instead of posting events:
// "progress", "completed", "error <type> <reason>" or "cancelled", each with the reporter's type.
class RecordingTaskActivity : public DeployContentActivityProgress {
  public:
    explicit RecordingTaskActivity(const RefPtr<DeploymentRequest>& request = RefPtr<DeploymentRequest>())
        : DeployContentActivityProgress(request, 7, 0) {}

    void onProgressReceived(const TesselActivityProgress& activity) override {
        record(activity, "progress");
    }
    void onActivityCompleted(const TesselActivityProgress& activity) override {
        record(activity, "completed");
    }
    void onActivityError(const TesselActivityProgress& activity,
                         const TesselActivityError& error) override {
        // The reason stays empty when the error's context has none, and the report then ends in a
        // space: "error <type> ". A test looking for such a report has to include that space.
        std::string reason;
        const auto found = error.getContext().Find("reason");
        if (found != error.getContext().End()) {
            reason = static_cast<const json::String&>(found->element).Value();
        }
        record(activity, "error " + error.getType() + " " + reason);
    }
    void onActivityCancellation(const TesselActivityProgress& activity,
                                const Serializable&) override {
        record(activity, "cancelled");
    }

    // What the job's own activity ("tessel.deploy") and the task itself reported, in order.
    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }
    bool heard(const std::string& report) {
        // The whole line has to match, prefix included, as in "tessel.deploy: completed"; a bare
        // "completed" is not found.
        for (const std::string& each : reports()) {
            if (each == report) {
                return true;
            }
        }
        return false;
    }

  private:
    void record(const TesselActivityProgress& activity, const std::string& report) {
        const char* type = activity.getActivityType();
        // Callbacks may arrive on pool threads while the test thread reads, so the list is touched
        // under the lock. A reporter with no type is recorded with an empty prefix, as in ":
        // progress".
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(std::string(type != nullptr ? type : "") + ": " + report);
    }

    std::mutex _mutex;
    std::vector<std::string> _reports;
};

// The parent folder is made first because ofstream does not create directories. An existing file
// is truncated, and the temporary stream closes at the end of its statement, before the function
// returns.
inline void WriteTestFile(const std::string& path, const std::string& text = "data") {
    std::string parent;
    FileActionHelper::GetParentFolderPath(path, parent);
    FileActionHelper::CreateFolderIfNotExists(parent, true);
    std::ofstream(path) << text;
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing.
inline bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
// gives 0644. A failed lstat also gives 0, the same as a file with no permissions at all.
inline mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// For a symbolic link this is the owner of the link itself, not of its target.
inline uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// An install request of the package identifier with the client registered under the id.
inline RefPtr<DeploymentRequest> MakeDeploymentRequest(const std::string& identifier,
                                                       const std::string& type = "install",
                                                       int64_t eventStreamRequestId = 0,
                                                       const std::string& extra = "") {
    RefPtr<DeploymentRequest> request(new DeploymentRequest());
    // The strings are spliced in without escaping, so they must not contain quotes or backslashes.
    // The extra text directly follows the number and so has to start with a comma, as in ,
    // "cleanup_oncompletion": false.
    request->initWithJson(R"({"package_identifier": ")" + identifier + R"(", "deployment_type": ")" +
                          type + R"(", "eventStreamRequestId": )" +
                          std::to_string(eventStreamRequestId) + extra + "}");
    return request;
}

}  // namespace test
}  // namespace ZT
