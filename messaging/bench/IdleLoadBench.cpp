// Request latency (p50) and throughput of the domain-socket server with 1,000 idle connections
// held open, against the same server with none, in the same run. The figure that counts is the
// ratio, from alternated rounds with and without them after the table: idle connections should
// cost the served ones (almost) nothing. Run as root, the idle connections come from another
// user, so each carries the server's idle timer.
#include <benchmark/benchmark.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/DomainSocketServer.h"
#include "messaging/TesselConnection.h"
#include "testing/BenchRatio.h"
#include "testing/FakeService.h"

namespace {

constexpr int kIdleConnections = 1000;
constexpr uid_t kIdleUser = 65534;
const char kReply[] = "{\"products\":[{\"identifier\":\"a\",\"version\":\"1.0\"}]}";
const char kResource[] = "/tessel/v1/products/list";

std::string g_folder;
std::string g_path;

// A child process, forked before any thread starts, that opens and holds the idle connections
// on command, as another user when the benchmark runs as root.
class IdleHolder {
  public:
    IdleHolder() {
        int command[2];
        int reply[2];
        if (::pipe(command) != 0 || ::pipe(reply) != 0) {
            std::abort();
        }
        _pid = ::fork();
        if (_pid == 0) {
            ::close(command[1]);
            ::close(reply[0]);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kIdleUser) != 0 ||
                 ::setuid(kIdleUser) != 0)) {
                ::_exit(2);
            }
            serve(command[0], reply[1]);
            ::_exit(0);
        }
        ::close(command[0]);
        ::close(reply[1]);
        _command = command[1];
        _reply = reply[0];
    }
    ~IdleHolder() {
        ::close(_command);
        ::close(_reply);
        ::waitpid(_pid, nullptr, 0);
    }

    // Opens `count` connections (0 closes them all); answers how many are open.
    int hold(int count) {
        if (::write(_command, &count, sizeof(count)) != sizeof(count)) {
            return -1;
        }
        int open = -1;
        return ::read(_reply, &open, sizeof(open)) == sizeof(open) ? open : -1;
    }

  private:
    static void serve(int commands, int replies) {
        std::vector<int> held;
        int count = 0;
        while (::read(commands, &count, sizeof(count)) == sizeof(count)) {
            // The benchmark asks again on every run of the same case: keep what is open.
            if (static_cast<size_t>(count) == held.size()) {
                if (::write(replies, &count, sizeof(count)) != sizeof(count)) {
                    return;
                }
                continue;
            }
            for (const int fd : held) {
                ::close(fd);
            }
            held.clear();
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, g_path.c_str(), sizeof(address.sun_path) - 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                    ::close(fd);
                    break;
                }
                held.push_back(fd);
            }
            const int open = static_cast<int>(held.size());
            if (::write(replies, &open, sizeof(open)) != sizeof(open)) {
                return;
            }
        }
    }

    pid_t _pid = -1;
    int _command = -1;
    int _reply = -1;
};

IdleHolder* g_holder = nullptr;

_JSON_BUILDER_KX payload() {
    _JSON_BUILDER_KX p;
    p.string("tessel.session", "0123456789abcdef").int32("client_pid", 4242);
    return p;
}

bool request() {
    TesselConnection connection(g_path);
    connection.connect();
    return connection.send(TesselCommand(kResource), payload(), kx_action_post, nullptr, false)
               ->getText() == kReply;
}

struct Server {
    Server() : service({{kResource, ZT::eServerRequestPost, 0, kReply}}, g_path) {
        ZT::DomainSocketServer::Limits limits;
        // Room for every idle connection of the one user holding them.
        limits.maxConnectionsPerUid = 4 * kIdleConnections;
        limits.maxConnections = 4 * kIdleConnections;
        service.server().setLimits(limits);
        if (!service.start()) {
            std::abort();
        }
    }
    ZT::test::FakeService service;
};

Server& server() {
    static Server s;
    return s;
}

// arg 0: idle connections held while measuring.
void BM_Request(benchmark::State& state) {
    server();
    const int idle = static_cast<int>(state.range(0));
    if (state.thread_index() == 0) {
        if (g_holder->hold(idle) != idle) {
            state.SkipWithError("idle connections not opened");
        }
        // Accepted in order: once this is answered, every idle connection has been accepted.
        request();
    }
    std::vector<double> micros;
    if (!ZT::test::TimeCalls([&] { return state.KeepRunning(); }, request, micros)) {
        state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
    if (!micros.empty()) {
        std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
        state.counters["p50_us"] =
            benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    }
}

BENCHMARK(BM_Request)
    ->ArgName("idle")
    ->Arg(0)
    ->Arg(kIdleConnections)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The p50s again, in alternated rounds with and without the idle connections: a single run's p50
// swings with the machine's load.
constexpr int kRequestsPerRound = 200;
constexpr int kRounds = 9;

// The p50 in microseconds of one round of `clients` threads with `idle` connections held; 0 when
// a request failed.
double roundP50(int clients, int idle) {
    if (g_holder->hold(idle) != idle || !request()) {
        return 0;
    }
    return ZT::test::ClientsRoundMedian(clients, kRequestsPerRound, request);
}

void printAlternated(int clients) {
    server();
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kRounds, [clients] { return roundP50(clients, kIdleConnections); },
        [clients] { return roundP50(clients, 0); });
    // Idle connections should cost the served ones almost nothing.
    ZT::test::PrintRatio(
        std::to_string(kIdleConnections) + " idle / none, " + std::to_string(clients) +
            (clients == 1 ? " client" : " clients") + ", request p50",
        figures.measured, figures.baseline, "us", ZT::test::RatioGoal::AtMost(1.2), figures.spread);
}

}  // namespace

int main(int argc, char** argv) {
    // The server takes one descriptor per idle connection, in this process.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnby-bench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        return 1;
    }
    g_folder = pattern;
    ::chmod(g_folder.c_str(), 0711);  // the idle user must reach the socket
    g_path = g_folder + "/xkx_link";
    std::printf("idle connections from %s\n",
                ::geteuid() == 0 ? "another user (idle timers armed)" : "this user (no idle timer)");

    IdleHolder holder;
    g_holder = &holder;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printAlternated(1);
    printAlternated(8);
    holder.hold(0);
    ::unlink(g_path.c_str());
    ::rmdir(g_folder.c_str());
    return 0;
}
