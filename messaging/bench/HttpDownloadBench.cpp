// Download throughput of the HTTP client against the curl command line, both fetching the same
// 256 MiB body from the loopback test server, in alternated rounds. The figure that counts is the
// ratio printed at the end (goal: at least 0.95).

#include <string>

#include "messaging/HttpRequest.h"
#include "testing/CurlDownload.h"
#include "testing/HttpTestServer.h"

namespace {

constexpr uint64_t kBodyBytes = 256ull * 1024 * 1024;
constexpr const char* kPath = "/payload.bin";
constexpr int kRounds = 9;

}  // namespace

int main() {
    ZT::test::BenchFolder folder;
    const std::string file = folder.path() + "/payload.bin";
    ZT::test::HttpTestServer loopback;
    ZT::test::HttpTestResponse payload;
    payload.generatedSize = kBodyBytes;
    payload.generator = &ZT::test::FillFixedBytes;
    loopback.on(kPath, payload);
    loopback.start();
    const std::string url = loopback.url(kPath);

    ZT::HttpRequestParams params(url);
    params.destinationPath = file;
    const bool ok = ZT::test::PrintAlternatedDownloads(
        "HttpRequestDownload / CurlCommandLine", file, kBodyBytes, 0.95, kRounds,
        [&params] {
            auto promise = ZT::HttpRequest::DownloadFile(params);
            promise->wait();
            return promise->resolved() && promise->getResult().statusCode == 200;
        },
        [&url, &file] { return ZT::test::RunCurlDownload(url, file); });
    loopback.stop();
    return ok ? 0 : 1;
}
