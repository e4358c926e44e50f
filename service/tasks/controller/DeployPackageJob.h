#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/Job.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "model/ProgressListenerInterface.h"
#include "model/TesselActivityProgress.h"
#include "service/catalogue/MockBehaviours.h"

namespace ZT {

class DeployContentActivityProgress;
class DeploymentRequest;

// The last step of a deployment: after the payloads of a task were downloaded and verified into
// its packages folder, finds the product's installer there (or unpacks it), makes it usable and
// announces it ("tessel.deploy.installer.ready"), or hands it to the self-update controller.
// It installs nothing. The job's own activity ("tessel.deploy") reports to the task activity.
//
// A job touches its own packages folder only; the request's cancel flag is read once, at the
// start of the run.
class DeployPackageJob : public Job,
                         public ProgressListenerInterface,
                         public TesselActivityProgress,
                         public MockBehaviours {
  public:
    static constexpr const char* kJobIdentifier = "zt.tessel.job.deploy-package";
    static constexpr const char* kActivityType = "tessel.deploy";
    static constexpr const char* kReadyEvent = "tessel.deploy.installer.ready";
    static constexpr const char* kLogCategory = "deploy";
    static constexpr const char* kDeployErrorPrefix = "ZTDeploy Err: ";

    // Logs the deployment's number; the task activity (may be empty) hears the job's activity.
    DeployPackageJob(const std::string& packagesPath, const RefPtr<DeploymentRequest>& request,
                     const RefPtr<DeployContentActivityProgress>& taskActivity);
    ~DeployPackageJob() override;

    const char* getJobIdentifier() const override { return kJobIdentifier; }

    float getProgressPosition() const override;
    float getProgressTotal() const override { return 100.0f; }
    const char* getActivityType() const override { return kActivityType; }
    // {"pathToPackages"}
    bool populateProgressContext(json::Object& context) const override;

    // Codes 0 and 1 report progress; any other fails the job's activity with "ztdeployError".
    void UpdateProgress(int percent, const char* text, int error) override;

    // False for an empty path or an empty folder, reported as "invalidStagingDir".
    virtual bool validatePackagesFolder();

    bool isCancelled() const;
    const std::string& getPackagesPath() const { return _packagesPath; }
    std::string getLastError() const;
    // Deployments numbered since start-up (the number labels a log line only).
    static int64_t deploymentCount();

  protected:
    // The start of every run: cancellation, the installing stage, the folder check. False ends
    // the run with `result`.
    bool beginRun(eJobResult& result);
    // Fails the job's activity with "invalidStagingDir".
    void failStaging(const std::string& reason);
    // Posts kReadyEvent {"identifier", "pathToInstaller", ["workflow",] "task"} to the request's
    // client, or to every client without one. Nothing without a request.
    void postReadyEvent(const std::string& installer, const char* workflow);
    // The finished stage, 100 % and the job's completion.
    void finishRun();

    const std::string _packagesPath;
    const RefPtr<DeploymentRequest> _request;
    const RefPtr<DeployContentActivityProgress> _taskActivity;

  private:
    std::atomic<int32_t> _percent{0};
    mutable Mutex _errorMutex;
    std::string _lastError;
};

// Finds an installer the package service delivers ready to run: the first file of the folder
// with one of the accepted extensions. Shared by the 3D product ("pkg", "app") and the disk-image
// products ("dmg").
class DeployInstallerFileJob : public DeployPackageJob {
  public:
    eJobResult executeJob() override;
    // The first plain file of the folder whose extension is accepted (any letter case); empty
    // when there is none or the path is no folder.
    std::string findInstaller() const;
    void postInstallerReady(const std::string& installer);

  protected:
    DeployInstallerFileJob(const std::string& packagesPath,
                           const RefPtr<DeploymentRequest>& request,
                           const RefPtr<DeployContentActivityProgress>& taskActivity,
                           const char* const* extensions, const char* workflow);

  private:
    const char* const* _extensions;
    const char* _workflow;
};

class DeployLumbraJob : public DeployInstallerFileJob {
  public:
    static constexpr const char* kJobIdentifier = "zt.tessel.job.deploy-lb";
    static constexpr const char* kWorkflow = "lumbra3d";

    DeployLumbraJob(const std::string& packagesPath, const RefPtr<DeploymentRequest>& request,
                    const RefPtr<DeployContentActivityProgress>& taskActivity);
    const char* getJobIdentifier() const override { return kJobIdentifier; }
};

class DeployHLCJob : public DeployInstallerFileJob {
  public:
    static constexpr const char* kJobIdentifier = "zt.tessel.job.deploy-hlc";
    static constexpr const char* kWorkflow = "hlc";

    DeployHLCJob(const std::string& packagesPath, const RefPtr<DeploymentRequest>& request,
                 const RefPtr<DeployContentActivityProgress>& taskActivity);
    const char* getJobIdentifier() const override { return kJobIdentifier; }
};

// Unpacks a desktop application's installer from the zip the package service delivers into a
// fresh "installer" folder beside it and announces the application found there.
class DeployGuiUpdateJob : public DeployPackageJob {
  public:
    static constexpr const char* kJobIdentifier = "zt.tessel.job.deploy-gui-update";
    static constexpr const char* kUnzipFolderName = "installer";

    DeployGuiUpdateJob(const std::string& packagesPath, const RefPtr<DeploymentRequest>& request,
                       const RefPtr<DeployContentActivityProgress>& taskActivity);
    const char* getJobIdentifier() const override { return kJobIdentifier; }
    eJobResult executeJob() override;

    // The only zip of the folder, else the first whose name holds "updater" or "installer",
    // else the first; the path itself when it is a zip file. Empty when there is none.
    virtual std::string findInstallerZip() const;
    // The first entry of the folder named "*.app" (folders too); empty when there is none.
    virtual std::string findUnzippedInstaller(const std::string& folder) const;
    // "installer" beside the zip, emptied (links removed, never followed) and made anew; empty
    // when it cannot be made.
    virtual std::string prepareUnzipFolder() const;
    virtual void onInstallerFound(const std::string& installer);
};

// The desktop application's own installer: handed to the self-update controller, not announced.
class DeploySelfUpdateJob : public DeployGuiUpdateJob {
  public:
    static constexpr const char* kJobIdentifier = "zt.tessel.job.deploy-self-update";

    DeploySelfUpdateJob(const std::string& packagesPath, const RefPtr<DeploymentRequest>& request,
                        const RefPtr<DeployContentActivityProgress>& taskActivity);
    const char* getJobIdentifier() const override { return kJobIdentifier; }
    void onInstallerFound(const std::string& installer) override;
};

}  // namespace ZT
