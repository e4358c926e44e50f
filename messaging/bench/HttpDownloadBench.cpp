// Download throughput of the HTTP client against the curl command line, both fetching the same
// 256 MiB body from the loopback test server in the same run. The figure that counts is the
// ratio printed at the end (goal: at least 0.95).

#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "messaging/HttpRequest.h"
#include "testing/CurlDownload.h"
#include "testing/HttpTestServer.h"

namespace {

constexpr uint64_t kBodyBytes = 256ull * 1024 * 1024;
constexpr const char* kPath = "/payload.bin";

ZT::test::HttpTestServer* server = nullptr;
std::string workFolder;

std::string destination() {
    return workFolder + "/payload.bin";
}

void BM_CurlCommandLine(benchmark::State& state) {
    const std::string url = server->url(kPath);
    const std::string file = destination();
    ZT::test::RunCurlBaseline(state, url, file, kBodyBytes);
}

void BM_HttpRequestDownload(benchmark::State& state) {
    ZT::HttpRequestParams params(server->url(kPath));
    params.destinationPath = destination();
    for (auto _ : state) {
        auto promise = ZT::HttpRequest::DownloadFile(params);
        promise->wait();
        state.PauseTiming();
        const bool ok = promise->resolved() && promise->getResult().statusCode == 200 &&
                        ZT::test::LandedWhole(params.destinationPath, kBodyBytes);
        ::unlink(params.destinationPath.c_str());
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpRequestDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    ZT::test::BenchFolder folder;
    workFolder = folder.path();
    ZT::test::HttpTestServer loopback;
    ZT::test::HttpTestResponse payload;
    payload.generatedSize = kBodyBytes;
    payload.generator = &ZT::test::FillFixedBytes;
    loopback.on(kPath, payload);
    loopback.start();
    server = &loopback;

    benchmark::Initialize(&argc, argv);
    ZT::test::DownloadRatioReporter reporter("HttpRequestDownload", kBodyBytes, 0.95);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    loopback.stop();
    return 0;
}
