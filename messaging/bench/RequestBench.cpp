// One request and its reply through the whole stack (connect, frame, envelope, resource tree,
// reply), plain and encrypted, against a raw Unix-socket connect-write-read-close echo of the
// same bytes measured in the same run. The figures that count are the ratios of the p50s, taken
// from rounds of each side in turn (a single run's p50 flips between two modes with the machine's
// load) and printed after the table.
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
#include "testing/BenchRatio.h"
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
    if (!ZT::test::TimeCalls([&] { return state.KeepRunning(); }, body, micros)) {
        state.SkipWithError("exchange failed");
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

// Exchanges per client in one round, and rounds of each side: enough that a round's p50 is
// steady and that the median of the rounds' p50s outlasts a burst of the machine's load.
constexpr int kExchangesPerRound = 200;
constexpr int kRounds = 15;

// The p50 in microseconds of one round of `clients` threads, each doing its exchanges; 0 when an
// exchange failed.
template <class Body>
double roundP50(int clients, Body body) {
    return ZT::test::ClientsRoundMedian(clients, kExchangesPerRound, body);
}

bool echoOnce(const Fixture& f, const std::string& path, std::string& reply) {
    const int fd = connectTo(path);
    if (fd < 0 || ::send(fd, f.echoMessage.data(), f.echoMessage.size(), MSG_NOSIGNAL) < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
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
}

bool requestOnce(const Fixture& f, bool encrypted) {
    static const TesselAuthSession session = ZT::test::FakeSignedSession::session();
    static const _JSON_BUILDER_KX payload = Fixture::payload();
    TesselConnection connection(f.folder + "/xkx_link");
    connection.connect();
    auto reply = connection.send(TesselCommand("/tessel/v1/products/list"), payload, kx_action_post,
                                 encrypted ? &session : nullptr, encrypted);
    return reply->getText() == kReply;
}

// Request rounds and raw echo rounds in turn, with as many clients as the argument.
ZT::test::Alternated alternate(bool encrypted, int clients) {
    Fixture& f = fixture();
    const std::string path = f.folder + "/echo";
    return ZT::test::AlternateRounds(
        kRounds, [&] { return roundP50(clients, [&] { return requestOnce(f, encrypted); }); },
        [&] {
            return roundP50(clients, [&] {
                thread_local std::string reply;
                reply.assign(f.echoMessage.size(), '\0');
                return echoOnce(f, path, reply);
            });
        });
}

// The summary's row of one alternated comparison.
void printRatio(const char* what, bool encrypted, int clients, double goal) {
    const ZT::test::Alternated figures = alternate(encrypted, clients);
    ZT::test::PrintRatio(std::string(what) + " / raw echo, " + std::to_string(clients) +
                             (clients == 1 ? " client" : " clients") + ", p50",
                         figures.measured, figures.baseline, "us",
                         ZT::test::RatioGoal::AtMost(goal), figures.spread);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedians of %d alternated rounds' p50s, %d exchanges per client a round\n",
                kRounds, kExchangesPerRound);
    printRatio("plain request", false, 1, 1.5);
    printRatio("plain request", false, 8, 1.5);
    printRatio("encrypted request", true, 1, 2.0);
    printRatio("encrypted request", true, 8, 2.0);
    return 0;
}
