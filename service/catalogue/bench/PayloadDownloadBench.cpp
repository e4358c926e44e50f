// A payload download as the service runs it (link request, transfer into the file, MD5 check,
// progress to the task's listener) against the same work on the command line, curl with its
// progress meter piped through md5sum into the same file, fetching the same 256 MiB body from
// the same loopback server in the same run. The figure that counts is the ratio printed at the end
// (goal: at least 0.9).

#include <unistd.h>

#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/RefPtr.h"
#include "model/PackageManifest.h"
#include "service/catalogue/DownloadManifestPayloads.h"
#include "service/host/Checksum.h"
#include "service/tasks/model/DeployContentActivityProgress.h"
#include "service/tasks/model/DeploymentRequest.h"
#include "testing/CurlDownload.h"
#include "testing/FakePackageService.h"

namespace {

constexpr uint64_t kBodyBytes = 256ull * 1024 * 1024;
constexpr const char* kPayloadPath = "/payloads/bench.bin";
constexpr const char* kFileName = "bench.bin";

ZT::test::FakePackageService* service = nullptr;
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

void BM_CurlMd5sum(benchmark::State& state) {
    const std::string url = service->server().url(kPayloadPath);
    const std::string file = destination();
    ZT::test::RunCurlMd5Baseline(state, url, file, kBodyBytes, payloadDigest);
}

void BM_DownloadManifestPayloads(benchmark::State& state) {
    PackageManifest manifest;
    manifest.setName("net.veltro.bench-installer");
    manifest.setPlatform("linux");
    manifest.setVersion(ZT::Version(2024, 1, 0, 0));
    manifest.setPayloadFilename(kFileName);
    manifest.setPayloadFilesize(static_cast<int64_t>(kBodyBytes));
    manifest.setPayloadMD5Hash(payloadDigest);
    RefPtr<CountingProgress> progress(new CountingProgress());
    for (auto _ : state) {
        RefPtr<ZT::DownloadManifestPayloads> job(new ZT::DownloadManifestPayloads(
            {manifest}, ZT::PayloadDownloadSettings{workFolder, false},
            RefPtr<ZT::DeployContentActivityProgress>(progress)));
        const ZT::eJobResult result = job->executeJob();
        state.PauseTiming();
        const bool ok = result == ZT::eJobSuccess && ZT::test::LandedWhole(destination(), kBodyBytes);
        ::unlink(destination().c_str());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.counters["reports"] = static_cast<double>(progress->reports.load());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

BENCHMARK(BM_CurlMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadManifestPayloads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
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
    service = &packages;

    benchmark::Initialize(&argc, argv);
    ZT::test::DownloadRatioReporter reporter("DownloadManifestPayloads", kBodyBytes, 0.9,
                                             "BM_CurlMd5sum");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    packages.stop();
    return 0;
}
