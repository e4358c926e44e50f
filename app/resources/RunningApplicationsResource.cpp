/*
 * Answers which known host applications are running by matching a fresh process snapshot against
 * the host detection configuration. A request first makes sure the configuration is loaded, then
 * submits a job that builds the list and writes the reply itself. The mutex guards only the shared
 * configuration pointer, so listings can run side by side. Exceptions raised while listing become
 * a 400 reply with a reason, while a job that cannot be queued is reported through the handler's
 * return value.
 */
#include "app/resources/RunningApplicationsResource.h"

#include <stdexcept>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"
#include "foundation/Processes.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "model/HostDetectionConfig.h"

namespace ZT {

namespace {

const char* const kIgnoredApplications[] = {"tarnby.products.tessel.app-manager",
                                            "tarnby.products.tessel.service"};

}  // namespace

// Without a reader, the process table is loaded through Processes::Reload, whose result then
// serves as the error number.
RunningApplicationsResource::RunningApplicationsResource(ProcessReader reader)
    : _reader(reader ? std::move(reader) : ProcessReader([](Processes& p) { return p.Reload(); })),
      _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {}

// The logging component is shared by name, so it stays with the logger.
RunningApplicationsResource::~RunningApplicationsResource() = default;

std::string RunningApplicationsResource::hostDetectionConfigPath() {
    std::string path;
    PlatformLocations::getSharedDir(path);
    for (const char* component : {"Tarnby", "Tarnby Service", "Configs", "HostDetection.cfg"}) {
        FileActionHelper::AppendPathComponent(path, component);
    }
    return path;
}

// Exact, case-sensitive comparison: an identifier that merely begins with an ignored one is still
// reported.
bool RunningApplicationsResource::shouldIgnoreApp(const std::string& identifier) {
    for (const char* ignored : kIgnoredApplications) {
        if (identifier == ignored) {
            return true;
        }
    }
    return false;
}

RefPtr<HostDetectionConfig> RunningApplicationsResource::loadHostDetectionConfig() {
    const std::string path = hostDetectionConfigPath();
    try {
        // A file that is absent, or that initWithContentsOfFile rejects, leads to the built-in
        // configuration without an error entry; only an exception is logged as one. The object is
        // returned only after a successful read, so a half-filled configuration is never kept.
        if (FileActionHelper::DoesPathExist(path)) {
            _log->log(kLogInfo, "Attempting to read HostDetection config at '" + path + "'");
            RefPtr<HostDetectionConfig> config(new HostDetectionConfig());
            if (config->initWithContentsOfFile(path)) {
                return config;
            }
        }
    } catch (const std::exception& failure) {
        _log->log(kLogError, "Error reading HostDetection config at '" + path + "'");
        _log->log(kLogError, std::string("Reason: ") + failure.what());
    }
    return RefPtr<HostDetectionConfig>(new DefaultHostDetectionConfiguration());
}

int16_t RunningApplicationsResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    {
        // Held during the load as well, so that simultaneous first requests wait and the file is
        // read once. Later changes to the file are not picked up by this object.
        ScopedLock lock(_mutex);
        if (!_config) {
            _config = loadHostDetectionConfig();
        }
    }
    RefPtr<ServerRequest> held = request;
    // The job shares ownership of the request but holds only a plain pointer to this resource,
    // which must therefore outlive the job.
    RefPtr<Job> job = makeLambdaJob([this, held]() {
        const RefPtr<MessageWriter> writer = held->getMessageWriter();
        try {
            RefPtr<HostDetectionConfig> config;
            {
                ScopedLock lock(_mutex);
                config = _config;
            }
            // The list is complete before the writer is touched, so a failure while listing can
            // still set the error status first.
            const std::string reply = listRunning(config);
            if (writer) {
                writer->setMimeType("application/json");
                writer->addToMessage(reply);
            }
            return eJobSuccess;
        } catch (const std::exception& failure) {
            // The status before the body, so that the page sees both.
            if (writer) {
                writer->setError(kBadRequest);
                writer->setMimeType("application/json");
                writer->addToMessage(_JSON_BUILDER().string("reason", failure.what()));
            }
            return eJobFailed;
        }
    });
    // No job means nobody will write a reply, so the error goes back as the return value; 0 means
    // that the job answers.
    if (!JobManager::getInstance().submitJob(job, 0)) {
        return kInternalError;
    }
    return 0;
}

std::string RunningApplicationsResource::listRunning(const RefPtr<HostDetectionConfig>& config) {
    // The snapshot is taken outside the lock; the configuration is only read.
    Processes processes{std::vector<ProcessInfo>()};
    if (_reader(processes) != 0) {
        throw std::runtime_error("could not loaded processes");
    }
    if (!config) {
        throw std::runtime_error("host detection config is not set");
    }
    json::Array running;
    std::vector<ProcessInfo> found;
    for (const RefPtr<HostApplicationProperties>& application : config->getApplications()) {
        const RefPtr<HostApplicationPlatformPropsCommon> platform = application->getPlatformProps();
        // `found` is shared by all rounds, so this relies on the call to leave only the current
        // application's processes in it.
        if (!platform || !platform->isProcessRunning(processes, found)) {
            continue;
        }
        if (shouldIgnoreApp(application->getApplicationIdentifier())) {
            continue;
        }
        // Each process gets its own entry: an application with two processes appears twice, with
        // the same identifier and different pids. A configured display name wins over the one from
        // the process.
        for (const ProcessInfo& process : found) {
            const std::string displayName = application->getDisplayName().empty()
                                                ? process.GetDisplayName()
                                                : application->getDisplayName();
            SerializableJsonObject element;
            element.string("displayName", displayName)
                .string("identifier", application->getApplicationIdentifier())
                .int32("pid", process.processId)
                .string("path", process.path)
                .string("name", process.name);
            running.Insert(static_cast<const json::Object&>(element));
        }
    }
    return _JSON_BUILDER().array("runningApplications", running).toJson();
}

}  // namespace ZT
