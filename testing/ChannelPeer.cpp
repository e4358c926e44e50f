// tarnby-channel-peer: the far end of a channel for tests and benchmarks, in a process of its own.
//
//   tarnby-channel-peer <fifo to read> <fifo to write>
//
// It prints "ready" once its channel runs, and ends when the channel drops. What it does:
//   {"a":"echo", ...}          the same message back
//   a raw block                the same block back
//   {"a":"stop-reading"}       answers {"a":"stopped-reading"}, then reads nothing more
//   {"a":"exit","status":N}    ends the process at once with that status

#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/CondVar.h"
#include "foundation/json/GetJsonType.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelNamedPipe.h"

using SX_2_3::SxChannel;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <fifo to read> <fifo to write>\n", argv[0]);
        return 2;
    }
    ZT::CondVar finished;
    ZT::CondVar never;

    RefPtr<SxChannel> channel;
    SX_2_3::SxChannelFactory::CreateChannel(channel);
    SxChannel* link = channel.get();
    channel->addHandler([link, &never](const SxChannel::Msg& message) {
        const std::string& action = message.getAction();
        if (action == "echo") {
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
    channel->addRawHandler([link](const char* data, size_t length) {
        link->send(std::string(data, length), SxChannel::ePayloadRaw);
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
