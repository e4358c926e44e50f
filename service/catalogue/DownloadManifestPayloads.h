#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Job.h"
#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "foundation/json/Deserializable.h"
#include "model/PackageManifest.h"
#include "model/TesselActivityProgress.h"
#include "model/Version.h"
#include "service/catalogue/HTTPFileDownloadJob.h"
#include "service/catalogue/MockBehaviours.h"

namespace ZT {

class DeployContentActivityProgress;

// One download link of a payload as the package service answers it.
class EphemeralLink : public Deserializable {
  public:
    // True when "download_url" is present as text; "package_path" is optional.
    bool initWithJsonObject(const json::Object& object) override;

    std::string download_url;
    std::string package_path;
};

// What the payload downloads of a task take from the task's download settings.
struct PayloadDownloadSettings {
    std::string downloadFolder;
    // Whether payload files already in the folder may be replaced.
    bool overwrite = false;
};

// The transfer of one payload file, reporting as a "download.payloads" activity:
//   {"bytesReceived", "percentCompleted" (0 to 1), "totalBytes", "filename",
//    "contentIdentifier", "contentVersion"}
class DownloadManifestPayload : public HTTPFileDownloadJob,
                                public TesselActivityProgress,
                                public MockBehaviours {
  public:
    static constexpr const char* kActivityType = "download.payloads";
    // The simulated payload's size and steps.
    static constexpr int64_t kMockTotalBytes = 1000;
    static constexpr int64_t kMockStepBytes = 25;
    static constexpr int kMockSuccessSteps = 10;
    static constexpr int kMockFailureSteps = 7;

    DownloadManifestPayload(const std::string& url, const std::string& destination,
                            bool overwrite);
    ~DownloadManifestPayload() override;

    // Logs, reports progress to the activity's listener, runs the transfer and reports its
    // completion once, when the file arrived whole.
    eJobResult executeJob() override;

    float getProgressPosition() const override;
    float getProgressTotal() const override { return 1.0f; }
    const char* getActivityType() const override { return kActivityType; }
    bool populateProgressContext(json::Object& context) const override;

    void mockSuccess() override;
    void mockFailure(const std::string& errorType) override;

    // One progress report of the transfer (what the transfer's callback calls).
    void onTransferProgress(long long received, long long total);

    int64_t getBytesReceived() const { return bytesReceived; }
    int64_t getTotalBytes() const { return totalBytes; }

    // Written on the HTTP client's thread during the run, read after it.
    int64_t bytesReceived = 0;
    int64_t totalBytes = 0;
    std::string filename;
    std::string contentIdentifier;
    Version contentVersion;
};

// The first job of a deployment's tree: for each release manifest in order, asks the package
// service for the payload's download link (with the service's endpoint token as basic
// credentials), downloads the payload into the task's download folder and checks its MD5
// digest. A link or redirect to an origin the service's configuration does not name is refused
// before anything is fetched (PackageRegistry::getPayloadOrigins, which also says why that is the
// archive's anchor); the MD5 digest checks the transfer only. The task's deploy progress hears every payload's reports. Any failure fails the job
// and raises the tree's abort flag; a raised flag ends it aborted.
//
// The payload's file name comes from the manifest and must be one plain path component. A file
// that failed its digest check is deleted; a verified one is never touched.
class DownloadManifestPayloads : public Job, public MockBehaviours {
  public:
    static constexpr const char* kJobIdentifier = "pkg.download-manifests";
    static constexpr const char* kLogCategory = "pkg";
    static constexpr const char* kTransferLogCategory = "download";
    static constexpr int kOkStatus = 200;
    static constexpr const char* kNoDigest = "-";
    static constexpr const char* kCancellationReason = "cancellation flags set";
    // The simulated task's size and payload count.
    static constexpr uint64_t kMockTotalBytes = 5000;
    static constexpr int kMockPayloads = 5;
    static constexpr int kMockFailingPayloads = 3;

    DownloadManifestPayloads(const std::vector<PackageManifest>& manifests,
                             const PayloadDownloadSettings& settings,
                             const RefPtr<DeployContentActivityProgress>& deployProgress);
    ~DownloadManifestPayloads() override;

    const char* getJobIdentifier() const override { return kJobIdentifier; }
    eJobResult executeJob() override;

    // Appends the links of a link answer (a JSON array of objects). False when an element is
    // not a link, or when the body does not read before any link was appended; an empty array
    // is true with no links.
    static bool parseEphemeralLinks(const std::string& body, std::vector<EphemeralLink>& links);
    // True for one plain path component: not empty, no "/", no NUL, not "." or "..".
    static bool isPlainFileName(const std::string& name);
    // True when the text is 32 hexadecimal digits naming the same digest as `calculated` (in
    // any letter case).
    static bool digestsMatch(const std::string& expected, const std::string& calculated);

    void mockPrepare() override;
    void mockSuccess() override;
    void mockFailure(const std::string& errorType) override;

    // The tree's shared flag; assigned by the task controller before the job is submitted.
    RefPtr<SharedState<bool>> abortFlag;

  private:
    enum class Outcome { kVerified, kSkipped, kFailed, kCancelled, kAborted };

    Outcome downloadOne(const PackageManifest& manifest, int64_t finished);
    bool abortRaised() const;
    void raiseAbort();
    RefPtr<DownloadManifestPayload> makeMockPayload() const;

    std::vector<PackageManifest> _manifests;
    PayloadDownloadSettings _settings;
    RefPtr<DeployContentActivityProgress> _deployProgress;
};

}  // namespace ZT
