// Channels and shared surfaces against the plain work they wrap, measured in the same run:
// - a message round trip to tarnby-channel-peer and back (p50) against a raw ping-pong of the
//   same frame bytes over two FIFOs with the peer's plain echo;
// - a 16 MiB raw block to the peer, acknowledged, against a plain FIFO write of 16 MiB that
//   the peer reads whole into one buffer (as a receiver that hands the block on must) and
//   acknowledges;
// - a 1280 × 720 surface handed over (draw, reuse, lookup, read) against two memcpy of a frame.
// The figures that count are the ratios printed after the table; the round trip's from
// alternated rounds of each side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FdIo.h"
#include "foundation/TaskClock.h"
#include "platform/surface/SharedSurface.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/api/SxScopedBuffer.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelNamedPipe.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"
#include "testing/FifoPair.h"
#include "testing/MedianRatioReporter.h"

// POSIX leaves it to the program to declare this variable; the peers are started with this
// process's environment.
extern char** environ;

namespace {

using SX_2_3::SxChannel;

constexpr size_t kBlockBytes = 16u * 1024 * 1024;
constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;

// The first argument must be a path, because posix_spawn does not search PATH. The argv entries
// point into the caller's strings, which outlive the call, and the list needs its closing null.
// Without a peer there is nothing to measure, hence the abort.
pid_t spawnPeer(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::abort();
    }
    return pid;
}

// Waiting reaps the process, so that no zombie remains and the old peer is no longer running when
// the next benchmark starts.
void endPeer(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Polls rather than sleeping on a condition variable, so that the figures do not include waking
// the waiting thread.
void spin(const std::function<bool()>& done) {
    while (!done()) {
        std::this_thread::yield();
    }
}

// A channel to a peer in channel mode; replies are counted.
struct ChannelToPeer {
    // The pair is the first member, so its paths are ready before the peer is spawned, and it is
    // destroyed last, after the peer has ended. Handlers are added before initWithConfig, so that
    // no reply goes uncounted.
    ChannelToPeer() : pair("/tmp") {
        peer = spawnPeer({TARNBY_CHANNEL_PEER, pair.toPeer(), pair.fromPeer()});
        SX_2_3::SxChannelFactory::CreateChannel(channel);
        channel->addHandler([this](const SxChannel::Msg&) {
            ++messages;
            return true;
        });
        channel->addRawHandler([this](const char*, size_t) {
            ++raws;
            return true;
        });
        SxChannel::Config config;
        config.sender = RefPtr<SxChannel::Sender>(new SX_2_3::SxChannelNamedPipeSender());
        config.receiver = RefPtr<SxChannel::Receiver>(new SX_2_3::SxChannelNamedPipeReceiver());
        config.senderPath = pair.toPeer();
        config.receiverPath = pair.fromPeer();
        channel->initWithConfig(config);
    }
    ~ChannelToPeer() {
        // The channel goes first, while its peer is still there at the other end of both pipes.
        channel.reset();
        endPeer(peer);
    }

    ZT::test::FifoPair pair;
    pid_t peer;
    RefPtr<SxChannel> channel;
    std::atomic<int> messages{0};
    std::atomic<int> raws{0};
};

// Two plain FIFO ends to a peer in a raw mode.
struct RawToPeer {
    RawToPeer(const std::string& mode, const std::string& extra = "") : pair("/tmp") {
        std::vector<std::string> arguments = {TARNBY_CHANNEL_PEER, mode, pair.toPeer(), pair.fromPeer()};
        if (!extra.empty()) {
            arguments.push_back(extra);
        }
        peer = spawnPeer(arguments);
        // A blocking open of a FIFO waits until the other end is opened too. The peer must
        // therefore be running already, and it has to open the two pipes in an order that fits
        // this one, or both sides would wait for each other.
        out = open(pair.toPeer().c_str(), O_WRONLY | O_CLOEXEC);
        in = open(pair.fromPeer().c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~RawToPeer() {
        close(out);
        close(in);
        endPeer(peer);
    }

    ZT::test::FifoPair pair;
    pid_t peer;
    int out = -1;
    int in = -1;
};

// Reorders the samples in place, which is enough to find the middle one without a full sort. For
// an even count it takes the upper of the two: of 1, 2, 3 and 4 it reports 3.
void reportP50(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) {
        return;
    }
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
}

// Times each iteration itself, because the library's own figure is a mean and a p50 needs the
// single samples. Storing a sample falls outside the interval it records.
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
    reportP50(state, micros);
}

// Both sides of the round trip comparison build their payload here, so they carry the same text.
SxChannel::Msg echoMessage() {
    SxChannel::Msg message("echo");
    message.string("text", "a small message of the kind that paint and input exchange");
    message.int32("x", 640);
    message.int32("y", 360);
    return message;
}

// Writes length, type and payload: "hello" with type 0 becomes "5|0:hello". This puts the
// channel's framing on the raw side too, so both move the same number of bytes.
std::string frameOf(const std::string& payload, int type) {
    return std::to_string(payload.size()) + "|" + std::to_string(type) + ":" + payload;
}

void BM_MessageRoundTrip(benchmark::State& state) {
    ChannelToPeer link;
    const SxChannel::Msg message = echoMessage();
    measure(state, [&] {
        // The count is read before sending. Read afterwards, it could already include a fast
        // reply, and the loop would then wait for one that never comes.
        const int before = link.messages.load();
        link.channel->send(message);
        spin([&] { return link.messages.load() != before; });
    });
}

void BM_RawPingPong(benchmark::State& state) {
    RawToPeer link("--raw-echo");
    const std::string frame = frameOf(echoMessage().toJson(), 0);
    // A plain echo returns exactly as many bytes as it got, so the reply buffer has the frame's
    // size and no length needs parsing.
    std::string reply(frame.size(), '\0');
    measure(state, [&] {
        ZT::WriteFully(link.out, frame);
        ZT::ReadFully(link.in, &reply[0], reply.size());
    });
}

std::string block() {
    std::string bytes(kBlockBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Since 131 is odd, the low byte takes all 256 values before the pattern repeats: 0, 131,
        // 6 (from 262) and so on.
        bytes[i] = static_cast<char>(i * 131);
    }
    return bytes;
}

void BM_RawBlockOverChannel(benchmark::State& state) {
    ChannelToPeer link;
    // Sent ahead of the first block, because the loop below waits on the message count and not on
    // raw blocks coming back.
    link.channel->send(SxChannel::Msg("raw-ack"));
    const std::string bytes = block();
    // The buffer is made once, outside the loop, so that filling 16 MiB is not part of the
    // measured time.
    RefPtr<SX_2_3::SxScopedBuffer> buffer(new SX_2_3::SxScopedBufferString(bytes));
    for (auto _ : state) {
        const int before = link.messages.load();
        link.channel->send(buffer, SxChannel::ePayloadRaw);
        spin([&] { return link.messages.load() != before; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void BM_RawBlockOverFifo(benchmark::State& state) {
    // The bare FIFO has no framing, so the peer is told the block size in advance to know when to
    // acknowledge.
    RawToPeer link("--raw-sink", std::to_string(kBlockBytes));
    const std::string bytes = block();
    char ack;
    for (auto _ : state) {
        // A FIFO holds far less than 16 MiB, so this write only finishes as the peer reads; the
        // single byte that follows confirms the rest was taken.
        ZT::WriteFully(link.out, bytes);
        ZT::ReadFully(link.in, &ack, 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void BM_SurfaceHandOver(benchmark::State& state) {
    // Surfaces come back into use after the reuse delay: time is driven, one delay a frame.
    auto clock = std::make_shared<ZT::ManualTaskClock>(1000);
    // The installed clock is shared by the whole process. It goes in before the pools are built
    // and comes out at the end, so that later benchmarks do not run on driven time.
    ZT::TaskClock::install(clock);
    RefPtr<ZT::SurfaceLink> sending;
    RefPtr<ZT::SurfaceLink> receiving;
    ZT::SurfaceLink::CreatePair(sending, receiving);
    SX_2_3::SxSharedIOSurfacePool sender(SX_2_3::SxSharedIOSurfacePool::kReuseDelayMs,
                                         SX_2_3::SxSharedIOSurfacePool::kExpiryMs);
    SX_2_3::SxSharedIOSurfacePool receiver(SX_2_3::SxSharedIOSurfacePool::kReuseDelayMs,
                                           SX_2_3::SxSharedIOSurfacePool::kExpiryMs);
    sender.setSurfaceLink(sending);
    receiver.setSurfaceLink(receiving);
    // A frame is 1280 × 4 × 720 = 3,686,400 bytes, at four bytes a pixel.
    const size_t frameBytes = static_cast<size_t>(kFrameWidth) * 4 * kFrameHeight;
    std::vector<uint8_t> painted(frameBytes, 0x5a);
    std::vector<uint8_t> shown(frameBytes);
    for (auto _ : state) {
        uint32_t id;
        {
            // The scope releases the wrapper before the clock moves on, so the surface is idle
            // during the delay and can be drawn into again. Only the id is carried over to the
            // lookup.
            RefPtr<SX_2_3::SxSurfaceWrapper> drawn = sender.getIOSurface(kFrameWidth, kFrameHeight);
            std::memcpy(drawn->getSurface()->getPixels(), painted.data(), frameBytes);
            id = drawn->getSurfaceId();
        }
        {
            RefPtr<SX_2_3::SxSurfaceWrapper> looked = receiver.getIOSurface(id);
            std::memcpy(shown.data(), looked->getSurface()->getPixels(), frameBytes);
        }
        benchmark::DoNotOptimize(shown.data());
        // The extra 10 ms puts the time clearly past the reuse delay rather than exactly on it.
        clock->advanceMilliseconds(SX_2_3::SxSharedIOSurfacePool::kReuseDelayMs + 10);
    }
    // Shows whether reuse took place: the count stays small if it did and grows with the
    // iterations if it did not.
    state.counters["surfaces"] = static_cast<double>(sender.getSurfaceCount());
    ZT::TaskClock::install(nullptr);
}

// Makes the same two copies as the hand-over, one in and one out, so what the ratio shows above 1
// is the cost of pools and link.
void BM_TwoFrameCopies(benchmark::State& state) {
    const size_t frameBytes = static_cast<size_t>(kFrameWidth) * 4 * kFrameHeight;
    std::vector<uint8_t> painted(frameBytes, 0x5a);
    std::vector<uint8_t> surface(frameBytes);
    std::vector<uint8_t> shown(frameBytes);
    for (auto _ : state) {
        std::memcpy(surface.data(), painted.data(), frameBytes);
        std::memcpy(shown.data(), surface.data(), frameBytes);
        benchmark::DoNotOptimize(shown.data());
    }
}

// Real time is used because much of the work happens in the peer or on other threads, which this
// thread's CPU time would miss.
BENCHMARK(BM_MessageRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawPingPong)->UseRealTime()->MinTime(1.0);
// Forty fixed iterations move 640 MiB on each side, so both block benchmarks do equal work.
BENCHMARK(BM_RawBlockOverChannel)->UseRealTime()->Iterations(40);
BENCHMARK(BM_RawBlockOverFifo)->UseRealTime()->Iterations(40);
BENCHMARK(BM_SurfaceHandOver)->UseRealTime();
BENCHMARK(BM_TwoFrameCopies)->UseRealTime();

// The round trips' p50s again, in alternated rounds of each side: a single run's p50 swings with
// the machine's load.
constexpr int kTripsPerRound = 500;
// Gives 15 × 500 = 7500 trips for each side.
constexpr int kRounds = 15;

// Reduces one round to its median, so a few slow trips in a round hardly move the figure passed
// on.
template <class Trip>
double roundP50(Trip trip) {
    std::vector<double> micros;
    micros.reserve(kTripsPerRound);
    for (int i = 0; i < kTripsPerRound; ++i) {
        const auto start = std::chrono::steady_clock::now();
        trip();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ZT::test::Median(micros);
}

// Both links are opened before the first round and stay open throughout, so neither side's rounds
// include starting a peer.
void printAlternatedRoundTrip() {
    ChannelToPeer channelLink;
    RawToPeer rawLink("--raw-echo");
    const SxChannel::Msg message = echoMessage();
    const std::string frame = frameOf(message.toJson(), 0);
    std::string reply(frame.size(), '\0');
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kRounds,
        [&] {
            return roundP50([&] {
                const int before = channelLink.messages.load();
                channelLink.channel->send(message);
                spin([&] { return channelLink.messages.load() != before; });
            });
        },
        [&] {
            return roundP50([&] {
                ZT::WriteFully(rawLink.out, frame);
                ZT::ReadFully(rawLink.in, &reply[0], reply.size());
            });
        });
    ZT::test::PrintRatio("message / raw FIFO ping-pong, round trip p50", figures.measured,
                         figures.baseline, "us", ZT::test::RatioGoal::AtMost(4.0), figures.spread);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each entry names a measured benchmark, its baseline and the ratio aimed for. The round trip
    // is absent because its ratio comes from the alternated rounds.
    ZT::test::MedianRatioReporter reporter({
        {"BM_RawBlockOverChannel", "BM_RawBlockOverFifo", 1.5, "", ""},
        {"BM_SurfaceHandOver", "BM_TwoFrameCopies", 2.0, "", ""},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Runs after the library has finished, whatever benchmarks the command line selected, and the
    // exit status does not depend on the ratios.
    printAlternatedRoundTrip();
    return 0;
}
