// Download throughput of the HTTP client against the curl command line, both fetching the same
// 256 MiB body from the loopback test server in the same run. The figure that counts is the
// ratio printed at the end (goal: at least 0.9).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "messaging/HttpRequest.h"
#include "testing/CurlDownload.h"
#include "testing/HttpTestServer.h"

namespace {

constexpr uint64_t kBodyBytes = 256ull * 1024 * 1024;
constexpr const char* kPath = "/payload.bin";

ZT::test::HttpTestServer* server = nullptr;
std::string workFolder;

// Fixed bytes, so that producing them costs the server next to nothing for either client.
void fillFast(uint64_t, char* data, size_t size) {
    static const std::string block(256 * 1024, 'x');
    for (size_t done = 0; done < size; done += block.size()) {
        const size_t length = std::min(block.size(), size - done);
        std::copy(block.data(), block.data() + length, data + done);
    }
}

std::string destination() {
    return workFolder + "/payload.bin";
}

bool landedWhole(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == kBodyBytes;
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
                        landedWhole(params.destinationPath);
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

// Keeps each benchmark's time per download to print the ratio after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / 1000.0;  // milliseconds per download
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/tarnby-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    workFolder = folder;
    ZT::test::HttpTestServer loopback;
    ZT::test::HttpTestResponse payload;
    payload.generatedSize = kBodyBytes;
    payload.generator = &fillFast;
    loopback.on(kPath, payload);
    loopback.start();
    server = &loopback;

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double curlSeconds = reporter.seconds["BM_CurlCommandLine"];
    const double ourSeconds = reporter.seconds["BM_HttpRequestDownload"];
    if (curlSeconds > 0 && ourSeconds > 0) {
        const double mib = static_cast<double>(kBodyBytes) / (1024.0 * 1024.0);
        std::printf("curl: %.0f MiB/s, HttpRequest: %.0f MiB/s, ratio %.2f (goal >= 0.90)\n",
                    mib / curlSeconds, mib / ourSeconds, curlSeconds / ourSeconds);
    }
    loopback.stop();
    ::rmdir(folder);
    return 0;
}
