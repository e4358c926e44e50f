// tarnby-channel-peer: the far end of a channel for tests and benchmarks, in a process of its own.
//
//   tarnby-channel-peer <fifo to read> <fifo to write> [<surface link socket to connect>]
//   tarnby-channel-peer --raw-echo <fifo to read> <fifo to write>
//   tarnby-channel-peer --raw-sink <fifo to read> <fifo to write> <block bytes>
//
// The two raw modes are the baselines of the channel benchmarks: they echo every byte, or read
// blocks of the given size and answer each with one byte, with plain reads and writes.
//
// It prints "ready" once its channel runs, and ends when the channel drops. What it does:
//   {"a":"echo", ...}          the same message back
//   a raw block                the same block back (unless its server fast lane takes it)
//   {"a":"stop-reading"}       answers {"a":"stopped-reading"}, then reads nothing more
//   {"a":"exit","status":N}    ends the process at once with that status
//   {"a":"raw-ack"}            from then on answers each raw block with {"a":"raw-got","size"}
//   {"a":"surface","w","h","seed"}
//                              draws a surface (byte i of the pixels is (i * 31 + seed) & 255)
//                              and answers {"a":"surface-made","id","w","h","stride"}
//   {"a":"surfaces-drop"}      lets every surface go and answers {"a":"surfaces-dropped"}
//   {"a":"fl-read","entry"}    takes the entry from its server lane and answers
//                              {"a":"fl-read-result","size","sum"} (sum: FNV-1a of the bytes)
//   {"a":"fl-write","size","seed"}
//                              stores that many bytes ((i * 7 + seed) & 255) on its server lane
//                              and answers {"a":"fl-written","entry"}

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/FdIo.h"
#include "foundation/json/GetJsonType.h"
#include "platform/surface/SharedSurface.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelNamedPipe.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"

using SX_2_3::SxChannel;
using SX_2_3::SxFastLane;

namespace {

RefPtr<ZT::SurfaceLink> connectLink(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd == -1 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd != -1) {
            close(fd);
        }
        return RefPtr<ZT::SurfaceLink>();
    }
    return RefPtr<ZT::SurfaceLink>(new ZT::SurfaceLink(fd));
}

// Plain FIFO work for the baselines: no framing, no threads. The sink reads each block whole
// into one buffer, as any receiver that hands a block on must.
int rawMode(const std::string& mode, const char* readPath, const char* writePath, size_t block) {
    const int in = open(readPath, O_RDONLY | O_CLOEXEC);
    const int out = open(writePath, O_WRONLY | O_CLOEXEC);
    if (in == -1 || out == -1) {
        return 1;
    }
    if (mode == "--raw-echo") {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = read(in, buffer.data(), buffer.size());
            if (got <= 0) {
                return got == 0 ? 0 : 1;
            }
            if (!ZT::WriteFully(out, buffer.data(), static_cast<size_t>(got))) {
                return 1;
            }
        }
    }
    std::vector<char> whole(block);
    for (;;) {
        if (!ZT::ReadFully(in, whole.data(), whole.size())) {
            return 0;
        }
        if (!ZT::WriteFully(out, "k", 1)) {
            return 1;
        }
    }
}

uint32_t fnv1a(const char* data, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<uint8_t>(data[i])) * 16777619u;
    }
    return hash;
}

// The surfaces this peer draws, over the link the test offered.
class Surfaces {
  public:
    explicit Surfaces(RefPtr<ZT::SurfaceLink> link) : _link(std::move(link)) { reset(); }

    RefPtr<SX_2_3::SxSurfaceWrapper> draw(int width, int height, int seed) {
        std::lock_guard<std::mutex> lock(_mutex);
        RefPtr<SX_2_3::SxSurfaceWrapper> handle = _pool->getIOSurface(width, height);
        if (!handle.isNull()) {
            const RefPtr<ZT::SharedSurface>& surface = handle->getSurface();
            const size_t size = static_cast<size_t>(surface->getStride()) * surface->getHeight();
            for (size_t i = 0; i < size; ++i) {
                surface->getPixels()[i] = static_cast<uint8_t>(i * 31 + seed);
            }
        }
        return handle;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(_mutex);
        _pool.reset();
        _pool.reset(new SX_2_3::SxSharedIOSurfacePool(SX_2_3::SxSharedIOSurfacePool::kReuseDelayMs,
                                                      SX_2_3::SxSharedIOSurfacePool::kExpiryMs));
        _pool->setSurfaceLink(_link);
    }

  private:
    std::mutex _mutex;
    RefPtr<ZT::SurfaceLink> _link;
    std::unique_ptr<SX_2_3::SxSharedIOSurfacePool> _pool;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--raw-sink") {
        return rawMode(argv[1], argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    }
    if (argc == 4 && std::string(argv[1]) == "--raw-echo") {
        return rawMode(argv[1], argv[2], argv[3], 0);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <fifo to read> <fifo to write> [<link socket>]\n",
                     argv[0]);
        return 2;
    }
    ZT::CondVar finished;
    ZT::CondVar never;

    std::unique_ptr<Surfaces> surfaces;
    if (argc > 3) {
        RefPtr<ZT::SurfaceLink> surfaceLink = connectLink(argv[3]);
        if (surfaceLink.isNull()) {
            std::fprintf(stderr, "no surface link at %s\n", argv[3]);
            return 1;
        }
        surfaces.reset(new Surfaces(surfaceLink));
    }

    RefPtr<SxChannel> channel;
    SX_2_3::SxChannelFactory::CreateChannel(channel);
    SxChannel* link = channel.get();
    // Its storage's handlers come first, so that announced payloads reach the lane.
    SxFastLane lane(SxFastLane::eFastLaneServer, channel);
    std::atomic<bool> acknowledgeRaw{false};
    channel->addHandler([link, &never, &surfaces, &lane, &acknowledgeRaw](const SxChannel::Msg& message) {
        const std::string& action = message.getAction();
        if (action == "surface" && surfaces != nullptr) {
            int width = 0;
            int height = 0;
            int seed = 0;
            GetJsonType<json::Number, int>("w", width, message);
            GetJsonType<json::Number, int>("h", height, message);
            GetJsonType<json::Number, int>("seed", seed, message);
            RefPtr<SX_2_3::SxSurfaceWrapper> handle = surfaces->draw(width, height, seed);
            SxChannel::Msg made("surface-made");
            if (!handle.isNull()) {
                made.int64("id", handle->getSurfaceId());
                made.int32("w", handle->getWidth());
                made.int32("h", handle->getHeight());
                made.int32("stride", handle->getSurface()->getStride());
            }
            link->send(made);  // the handle goes after: the surface counts as sent from here
        } else if (action == "surfaces-drop" && surfaces != nullptr) {
            surfaces->reset();
            link->send(SxChannel::Msg("surfaces-dropped"));
        } else if (action == "fl-read") {
            json::Object entryObject;
            SxFastLane::Entry entry;
            GetJsonType<json::Object, json::Object>("entry", entryObject, message);
            entry.initWithJsonObject(entryObject);
            RefPtr<SX_2_3::SxScopedBuffer> payload = lane.retrieve(entry, true);
            SxChannel::Msg result("fl-read-result");
            result.int64("size", payload.isNull() ? -1 : static_cast<int64_t>(payload->getBufferSize()));
            result.int64("sum", payload.isNull() ? 0 : fnv1a(payload->getBuffer(), payload->getBufferSize()));
            link->send(result);
        } else if (action == "fl-write") {
            int64_t size = 0;
            int seed = 0;
            GetJsonType<json::Number, int64_t>("size", size, message);
            GetJsonType<json::Number, int>("seed", seed, message);
            std::string bytes(static_cast<size_t>(size), '\0');
            for (size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<char>(i * 7 + seed);
            }
            SxFastLane::Entry entry;
            lane.storeString(bytes, entry, "application/x-test");
            SxChannel::Msg written("fl-written");
            written.object("entry", entry);
            link->send(written);
        } else if (action == "raw-ack") {
            acknowledgeRaw = true;
        } else if (action == "echo") {
            link->send(message);
        } else if (action == "stop-reading") {
            link->send(SxChannel::Msg("stopped-reading"));
            never.wait();
        } else if (action == "exit") {
            int status = 0;
            GetJsonType<json::Number, int>("status", status, message);
            _exit(status);
        } else {
            return false;
        }
        return true;
    });
    channel->addRawHandler([link, &acknowledgeRaw](const char* data, size_t length) {
        if (acknowledgeRaw.load()) {
            SxChannel::Msg got("raw-got");
            got.int64("size", static_cast<int64_t>(length));
            link->send(got);
        } else {
            link->send(std::string(data, length), SxChannel::ePayloadRaw);
        }
        return true;
    });
    channel->addConnectionDropHandler([&finished] { finished.signal(); });

    SxChannel::Config config;
    config.sender = RefPtr<SxChannel::Sender>(new SX_2_3::SxChannelNamedPipeSender());
    config.receiver = RefPtr<SxChannel::Receiver>(new SX_2_3::SxChannelNamedPipeReceiver());
    config.receiverPath = argv[1];
    config.senderPath = argv[2];
    if (!channel->initWithConfig(config)) {
        std::fprintf(stderr, "channel did not start\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    finished.wait();
    channel->shutdown();
    return 0;
}
