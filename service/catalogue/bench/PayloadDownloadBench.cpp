// A payload download as the service runs it (link request, transfer into the file, MD5 check,
// progress to the task's listener) against the same work on the command line, curl with its
// progress meter piped through md5sum into the same file, fetching the same 256 MiB body from
// the same loopback server, in alternated rounds. The figure that counts is the ratio printed at
// the end (goal: at least 0.9).

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/RefPtr.h"
#include "model/PackageManifest.h"
#include "service/catalogue/DownloadManifestPayloads.h"
#include "service/host/Checksum.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "testing/CurlDownload.h"
#include "testing/FakePackageService.h"

namespace {

constexpr uint64_t kBodyBytes = 256ull * 1024 * 1024;
constexpr const char* kPayloadPath = "/payloads/bench.bin";
constexpr const char* kFileName = "bench.bin";

std::string workFolder;
std::string payloadDigest;

std::string digestOfBody() {
    ZT::ChecksumMD5Private digest;
    std::string chunk(4 * 1024 * 1024, '\0');
    for (uint64_t offset = 0; offset < kBodyBytes; offset += chunk.size()) {
        ZT::test::FillFixedBytes(offset, &chunk[0], chunk.size());
        digest.update(chunk.data(), chunk.size());
    }
    return digest.finalize()->toString();
}

std::string destination() {
    return workFolder + "/" + kFileName;
}

// The task's progress, counting what it hears.
class CountingProgress : public ZT::DeployContentActivityProgress {
  public:
    CountingProgress() : DeployContentActivityProgress(RefPtr<ZT::DeploymentRequest>(), 1, 0) {}
    void onProgressReceived(const ZT::TesselActivityProgress&) override { ++reports; }
    void onActivityCompleted(const ZT::TesselActivityProgress&) override { ++reports; }
    void onActivityError(const ZT::TesselActivityProgress&, const ZT::TesselActivityError&) override {
        ++reports;
    }
    void onActivityCancellation(const ZT::TesselActivityProgress&, const Serializable&) override {
        ++reports;
    }
    std::atomic<int64_t> reports{0};
};

constexpr int kRounds = 9;

PackageManifest benchManifest() {
    PackageManifest manifest;
    manifest.setName("net.veltro.bench-installer");
    manifest.setPlatform("linux");
    manifest.setVersion(ZT::Version(2024, 1, 0, 0));
    manifest.setPayloadFilename(kFileName);
    manifest.setPayloadFilesize(static_cast<int64_t>(kBodyBytes));
    manifest.setPayloadMD5Hash(payloadDigest);
    return manifest;
}

}  // namespace

int main() {
    ZT::test::BenchFolder folder;
    workFolder = folder.path();
    payloadDigest = digestOfBody();

    ZT::test::FakePackageService packages;
    ZT::test::HttpTestResponse payload;
    payload.generatedSize = kBodyBytes;
    payload.generator = &ZT::test::FillFixedBytes;
    packages.server().on(kPayloadPath, payload);
    packages.start();
    packages.answerLinks({packages.server().url(kPayloadPath)});

    const std::string url = packages.server().url(kPayloadPath);
    const PackageManifest manifest = benchManifest();
    RefPtr<CountingProgress> progress(new CountingProgress());
    const bool ok = ZT::test::PrintAlternatedDownloads(
        "DownloadManifestPayloads / CurlMd5sum", destination(), kBodyBytes, 0.9, kRounds,
        [&manifest, &progress] {
            RefPtr<ZT::DownloadManifestPayloads> job(new ZT::DownloadManifestPayloads(
                {manifest}, ZT::PayloadDownloadSettings{workFolder, false},
                RefPtr<ZT::DeployContentActivityProgress>(progress)));
            return job->executeJob() == ZT::eJobSuccess;
        },
        [&url] { return ZT::test::RunCurlMd5Download(url, destination(), payloadDigest); });
    std::printf("progress reports heard: %lld\n", static_cast<long long>(progress->reports.load()));
    packages.stop();
    return ok ? 0 : 1;
}
