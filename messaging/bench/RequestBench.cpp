// One request and its reply through the whole stack (connect, frame, envelope, resource tree,
// reply), plain and encrypted, against a raw Unix-socket connect-write-read-close echo of the
// same bytes measured in the same run. The figures that count are the ratios of the p50 counters,
// printed after the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/TesselConnection.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"

namespace {

const char kReply[] = "{\"products\":[{\"identifier\":\"a\",\"version\":\"1.0\"}]}";

std::string makeFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnby-bench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    return pattern;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The baseline: one thread accepts and echoes each connection's bytes back, as the domain-socket
// server's one I/O thread serves its connections.
class RawEchoServer {
  public:
    explicit RawEchoServer(const std::string& path) : _path(path) {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(_fd, 128);
        _thread = std::thread([this] {
            char buffer[8192];
            for (;;) {
                const int client = ::accept(_fd, nullptr, nullptr);
                if (client < 0 || _stopping) {
                    if (client >= 0) {
                        ::close(client);
                    }
                    return;
                }
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n > 0) {
                    ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
                ::close(client);
            }
        });
    }
    ~RawEchoServer() {
        _stopping = true;
        ::close(connectTo(_path));
        _thread.join();
        ::close(_fd);
        ::unlink(_path.c_str());
    }

  private:
    std::string _path;
    int _fd;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

struct Fixture {
    Fixture() : folder(makeFolder()) {
        ZT::test::FakeSignedSession::installLookup();
        service = std::make_unique<ZT::test::FakeService>(
            std::vector<ZT::test::CannedReply>{
                {"/tessel/v1/products/list", ZT::eServerRequestPost, 0, kReply}},
            folder + "/xkx_link");
        service->setRecordsRequests(false);
        service->start();
        echo = std::make_unique<RawEchoServer>(folder + "/echo");
        // The baseline moves as many bytes as the real exchange: request frame and reply.
        const std::string body = tessel_detail::buildEnvelope(
            TesselCommand("/tessel/v1/products/list"), payload(), kx_action_post);
        echoMessage.assign(ZT::kIpcHeaderSize + std::max(body.size(), sizeof(kReply)), 'e');
    }
    ~Fixture() {
        echo.reset();
        service.reset();
        ::unlink((folder + "/xkx_link").c_str());
        ::rmdir(folder.c_str());
    }
    static _JSON_BUILDER_KX payload() {
        _JSON_BUILDER_KX p;
        p.string("tessel.session", "0123456789abcdef")
            .int32("client_pid", 4242)
            .string("username", "bench");
        return p;
    }

    std::string folder;
    std::unique_ptr<ZT::test::FakeService> service;
    std::unique_ptr<RawEchoServer> echo;
    std::string echoMessage;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void reportP50(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) {
        return;
    }
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["p50_us"] =
        benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
}

template <class Body>
void measure(benchmark::State& state, Body body) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("exchange failed");
            break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    reportP50(state, micros);
}

void BM_RawEcho(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string path = f.folder + "/echo";
    std::string reply(f.echoMessage.size(), '\0');
    measure(state, [&] {
        const int fd = connectTo(path);
        if (fd < 0 || ::send(fd, f.echoMessage.data(), f.echoMessage.size(), MSG_NOSIGNAL) < 0) {
            return false;
        }
        size_t have = 0;
        while (have < reply.size()) {
            const ssize_t n = ::recv(fd, &reply[have], reply.size() - have, 0);
            if (n <= 0) {
                break;
            }
            have += static_cast<size_t>(n);
        }
        ::close(fd);
        return have == reply.size();
    });
}

void exchange(benchmark::State& state, bool encrypted) {
    Fixture& f = fixture();
    const TesselAuthSession session = ZT::test::FakeSignedSession::session();
    const _JSON_BUILDER_KX payload = Fixture::payload();
    measure(state, [&] {
        TesselConnection connection(f.folder + "/xkx_link");
        connection.connect();
        auto reply = connection.send(TesselCommand("/tessel/v1/products/list"), payload,
                                     kx_action_post, encrypted ? &session : nullptr, encrypted);
        return reply->getText() == kReply;
    });
}

void BM_PlainRequest(benchmark::State& state) {
    exchange(state, false);
}
void BM_EncryptedRequest(benchmark::State& state) {
    exchange(state, true);
}

BENCHMARK(BM_RawEcho)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainRequest)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EncryptedRequest)->Threads(1)->Threads(8)->UseRealTime();

// Keeps each run's p50 so that the ratios to the raw echo can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto p50 = run.counters.find("p50_us");
            if (!run.error_occurred && p50 != run.counters.end()) {
                p50s[run.run_name.function_name + "/" + std::to_string(run.threads)] =
                    p50->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> p50s;
};

void printRatio(const RatioReporter& reporter, const char* what, int clients, double goal) {
    const auto echo = reporter.p50s.find("BM_RawEcho/" + std::to_string(clients));
    const auto request = reporter.p50s.find(std::string(what) + "/" + std::to_string(clients));
    if (echo == reporter.p50s.end() || request == reporter.p50s.end() || echo->second <= 0) {
        return;
    }
    std::printf("%-20s %d client%s p50 %8.1f us / raw echo %8.1f us: x%.2f (goal <= %.2f)\n",
                what + 3, clients, clients == 1 ? " " : "s", request->second, echo->second,
                request->second / echo->second, goal);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    printRatio(reporter, "BM_PlainRequest", 1, 2.0);
    printRatio(reporter, "BM_PlainRequest", 8, 3.0);
    printRatio(reporter, "BM_EncryptedRequest", 1, 4.0);
    printRatio(reporter, "BM_EncryptedRequest", 8, 4.0);
    return 0;
}
