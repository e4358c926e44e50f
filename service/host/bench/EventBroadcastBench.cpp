// One event delivered to 1 and to 8 listeners (domain-socket servers that answer at once) by
// the event stream's delivery, against writing the same frame to 8 raw connected sockets whose
// peers (plain threads, not our server) read it and answer with a bare header, measured in the
// same run. The figure that counts is the ratio of the p50s of BM_Broadcast/8 and BM_RawFrames in
// alternated rounds, printed after the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/Serializable.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServerListener.h"
#include "messaging/TesselConnection.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselEventStreamIpcTransport.h"
#include "testing/BenchRatio.h"

namespace {

constexpr int kListeners = 8;
const char kEvent[] = "tessel.activity.progress";

std::string makeFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnby-bench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    return pattern;
}

// A client's event socket that takes every event and answers it at once.
class Answering : public ZT::ServerListener {
  public:
    int16_t handleClientRequest(const RefPtr<ZT::ServerRequest>&) override { return 0; }
};

bool readFully(int fd, char* data, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, data + have, size - have, 0);
        if (n <= 0) {
            return false;
        }
        have += static_cast<size_t>(n);
    }
    return true;
}

// The baseline's listener: one thread that accepts one connection and, for each frame, reads
// the header and the body and answers with a bare header, as little as a listener can do.
class RawPeer {
  public:
    explicit RawPeer(const std::string& path) : _path(path) {
        _listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(_listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(_listening, 1) != 0) {
            std::abort();
        }
        _thread = std::thread([this] {
            const int fd = ::accept(_listening, nullptr, nullptr);
            std::string body;
            kx_ipc_hdr_s header;
            while (fd >= 0 && readFully(fd, reinterpret_cast<char*>(&header), sizeof(header))) {
                body.resize(header.bodyLength);
                if (!readFully(fd, &body[0], body.size())) {
                    break;
                }
                header.bodyLength = 0;
                ::send(fd, &header, sizeof(header), MSG_NOSIGNAL);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
    }
    ~RawPeer() {
        ::shutdown(_listening, SHUT_RDWR);  // ends an accept that never came
        _thread.join();
        ::close(_listening);
        ::unlink(_path.c_str());
    }

  private:
    std::string _path;
    int _listening;
    std::thread _thread;
};

_JSON_BUILDER content() {
    _JSON_BUILDER c;
    c.string("activityId", "0123456789abcdef").int32("percent", 42).string("state", "running");
    return c;
}

// Removes the sockets' folder last, once the servers and streams are gone.
struct RemovedFolder {
    ~RemovedFolder() {
        for (int i = 0; i < kListeners; ++i) {
            ::unlink((path + "/l" + std::to_string(i)).c_str());
        }
        ::rmdir(path.c_str());
    }
    std::string path;
};

struct Fixture {
    Fixture() : folder(makeFolder()) {
        removed.path = folder;
        for (int i = 0; i < kListeners; ++i) {
            const std::string path = folder + "/l" + std::to_string(i);
            auto server = std::make_unique<ZT::DomainSocketServer>(path);
            server->setServerListener(&answering);
            if (!server->start()) {
                std::abort();
            }
            servers.push_back(std::move(server));
            RefPtr<ZT::TesselEventStreamIpcTransport> listener(
                new ZT::TesselEventStreamIpcTransport(path));
            listener->id = i + 1;
            listener->connect();
            if (i == 0) {
                one.addListener(listener);
            }
            eight.addListener(listener);
            const std::string rawPath = folder + "/r" + std::to_string(i);
            peers.push_back(std::make_unique<RawPeer>(rawPath));
            raw.push_back(connectTo(rawPath));
        }
        frame = frameOf(content());
    }
    ~Fixture() {
        for (int fd : raw) {
            ::close(fd);  // the peers see the end and stop
        }
        peers.clear();
    }

    static int connectTo(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            std::abort();
        }
        return fd;
    }
    // The bytes the stream sends for the event: header and envelope.
    static std::string frameOf(const Serializable& payload) {
        const std::string body = tessel_detail::buildEnvelope(
            TesselCommand(std::string("/") + kEvent), ZT::KXSerializableAdapter(payload),
            kx_action_get);
        const kx_ipc_hdr_s header = ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, body.size());
        return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
    }

    RemovedFolder removed;
    std::string folder;
    Answering answering;
    std::vector<std::unique_ptr<ZT::DomainSocketServer>> servers;
    std::vector<std::unique_ptr<RawPeer>> peers;
    ZT::TesselEventStream one;
    ZT::TesselEventStream eight;
    std::vector<int> raw;
    std::string frame;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

template <class Body>
void measure(benchmark::State& state, Body body) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
}

void broadcastOnce(ZT::TesselEventStream& stream, const _JSON_BUILDER& payload) {
    const ZT::SerializableSnapshot snapshot(payload);
    stream.deliverToAll(kEvent, snapshot);
}

void rawFramesOnce(Fixture& f) {
    kx_ipc_hdr_s reply;
    for (int fd : f.raw) {
        ::send(fd, f.frame.data(), f.frame.size(), MSG_NOSIGNAL);
        if (!readFully(fd, reinterpret_cast<char*>(&reply), sizeof(reply))) {
            std::abort();
        }
    }
}

// What the delivery strand runs for one event: snapshot, envelope, one exchange per listener.
void BM_Broadcast(benchmark::State& state) {
    Fixture& f = fixture();
    ZT::TesselEventStream& stream = state.range(0) == 1 ? f.one : f.eight;
    const _JSON_BUILDER payload = content();
    measure(state, [&] { broadcastOnce(stream, payload); });
    if (stream.listenerIds().size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("a listener was removed");
    }
}

void BM_RawFrames(benchmark::State& state) {
    Fixture& f = fixture();
    measure(state, [&] { rawFramesOnce(f); });
}

BENCHMARK(BM_Broadcast)->Arg(1)->Arg(kListeners)->UseRealTime();
BENCHMARK(BM_RawFrames)->UseRealTime();

// The eight-listener pair again in alternated rounds, each the p50 of its deliveries: a side's
// single series, run after the other's, swung with the machine's load between them.
constexpr int kRounds = 15;
constexpr int kDeliveriesPerRound = 200;

template <class Body>
double roundP50(Body body) {
    std::vector<double> micros;
    for (int i = 0; i < kDeliveriesPerRound; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ZT::test::Median(micros);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Fixture& f = fixture();
    const _JSON_BUILDER payload = content();
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kRounds, [&] { return roundP50([&] { broadcastOnce(f.eight, payload); }); },
        [&] { return roundP50([&] { rawFramesOnce(f); }); });
    ZT::test::PrintRatio("BM_Broadcast/8/real_time / BM_RawFrames/real_time", figures.measured,
                         figures.baseline, "us", ZT::test::RatioGoal::AtMost(2.0),
                         figures.spread);
    if (f.eight.listenerIds().size() != static_cast<size_t>(kListeners)) {
        std::fprintf(stderr, "a listener was removed\n");
        return 1;
    }
    return 0;
}
