#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/json/Reader.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"

namespace SX_2_3 {
namespace test {

// A started channel whose sends are kept (synchronously, on the sending thread) and whose
// arrivals the test hands in. With `peer` set, every message sent goes straight to the peer's
// handlers instead, so two objects can talk in one process.
class ScriptedChannel {
  public:
    ScriptedChannel() {
        SxChannelFactory::CreateChannel(channel);
        sender = RefPtr<LoopSender>(new LoopSender());
        receiver = RefPtr<ScriptedReceiver>(new ScriptedReceiver());
        SxChannel::Config config;
        config.sender = sender;
        config.receiver = receiver;
        config.senderPath = "out";
        config.receiverPath = "in";
        started = channel->initWithConfig(config);
    }
    ~ScriptedChannel() { channel->shutdown(); }

    // Messages sent so far, in order.
    std::vector<SxChannel::Msg> sent() { return sender->messages(); }
    std::vector<SxChannel::Msg> sent(const std::string& action) {
        std::vector<SxChannel::Msg> found;
        for (const SxChannel::Msg& message : sent()) {
            if (message.getAction() == action) {
                found.push_back(message);
            }
        }
        return found;
    }
    void clearSent() { sender->clear(); }
    // Hands the text to the channel's handlers as if it had arrived.
    void deliver(const std::string& text) { receiver->deliver(text); }
    void deliver(const Serializable& message) { receiver->deliver(message.toJson()); }
    // From now on, what this channel sends arrives at the other one.
    void connectTo(ScriptedChannel& other) { sender->setPeer(other.receiver.get()); }

    class LoopSender : public SxChannel::Sender {
      public:
        bool initSender(const std::string&) override { return true; }
        bool useQueuedSend() override { return false; }
        void send(const char* data, int64_t length, SxChannel::ePayloadType type) override {
            if (type != SxChannel::ePayloadMessage) {
                return;
            }
            const std::string text(data, static_cast<size_t>(length));
            ScriptedReceiver* peer = nullptr;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                SxChannel::Msg message;
                if (ZT::ParseJsonObject(text, message)) {
                    _messages.push_back(message);
                }
                peer = _peer;
            }
            if (peer != nullptr) {
                peer->deliver(text);
            }
        }
        void shutdownSender() override {}
        std::vector<SxChannel::Msg> messages() {
            std::lock_guard<std::mutex> lock(_mutex);
            return _messages;
        }
        void clear() {
            std::lock_guard<std::mutex> lock(_mutex);
            _messages.clear();
        }
        void setPeer(ScriptedReceiver* peer) {
            std::lock_guard<std::mutex> lock(_mutex);
            _peer = peer;
        }

      private:
        std::mutex _mutex;
        std::vector<SxChannel::Msg> _messages;
        ScriptedReceiver* _peer = nullptr;
    };

    RefPtr<SxChannel> channel;
    RefPtr<LoopSender> sender;
    RefPtr<ScriptedReceiver> receiver;
    bool started = false;
};

}  // namespace test
}  // namespace SX_2_3
