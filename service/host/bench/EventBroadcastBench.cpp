// One event delivered to 1 and to 8 listeners (domain-socket servers that answer at once) by
// the event stream's delivery, against writing the same frame to 8 raw connected sockets of the
// same servers and reading their replies, measured in the same run. The figure that counts is
// the ratio of the p50 counters of BM_Broadcast/8 and BM_RawFrames.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/Serializable.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServerListener.h"
#include "messaging/TesselConnection.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselEventStreamIpcTransport.h"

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

_JSON_BUILDER content() {
    _JSON_BUILDER c;
    c.string("activityId", "0123456789abcdef").int32("percent", 42).string("state", "running");
    return c;
}

struct Fixture {
    Fixture() : folder(makeFolder()) {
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
            raw.push_back(connectTo(path));
        }
        frame = frameOf(content());
    }
    ~Fixture() {
        for (int fd : raw) {
            ::close(fd);
        }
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

    std::string folder;
    Answering answering;
    std::vector<std::unique_ptr<ZT::DomainSocketServer>> servers;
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

// What the delivery strand runs for one event: snapshot, envelope, one exchange per listener.
void BM_Broadcast(benchmark::State& state) {
    Fixture& f = fixture();
    ZT::TesselEventStream& stream = state.range(0) == 1 ? f.one : f.eight;
    const _JSON_BUILDER payload = content();
    measure(state, [&] {
        const ZT::SerializableSnapshot snapshot(payload);
        stream.deliverToAll(kEvent, snapshot);
    });
    if (stream.listenerIds().size() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("a listener was removed");
    }
}

void BM_RawFrames(benchmark::State& state) {
    Fixture& f = fixture();
    kx_ipc_hdr_s reply;
    measure(state, [&] {
        for (int fd : f.raw) {
            ::send(fd, f.frame.data(), f.frame.size(), MSG_NOSIGNAL);
            size_t have = 0;
            while (have < sizeof(reply)) {
                const ssize_t n =
                    ::recv(fd, reinterpret_cast<char*>(&reply) + have, sizeof(reply) - have, 0);
                if (n <= 0) {
                    std::abort();
                }
                have += static_cast<size_t>(n);
            }
        }
    });
}

BENCHMARK(BM_Broadcast)->Arg(1)->Arg(kListeners)->UseRealTime();
BENCHMARK(BM_RawFrames)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
