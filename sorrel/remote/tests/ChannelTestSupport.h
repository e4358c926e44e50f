/*
 * Gives channel tests two ends they control and a record of what arrives. The sender keeps its
 * payloads in a list, the receiver passes on whatever text, bytes or drop the test hands it, and
 * an inbox attached to a channel files what comes in; a helper builds channels over named pipes.
 * The lists are guarded by mutexes and handed out as copies, because channel threads may add to
 * them while a test reads. Results from other threads are awaited by polling.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/json/GetJsonType.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelNamedPipe.h"

namespace SX_2_3 {
namespace test {

// Polls until the condition holds; a passing test never waits the full bound.
inline bool eventually(const std::function<bool()>& condition, int boundMs = 30000) {
    // Real time, independent of the task clock, so the bound also works in tests that drive a
    // manual clock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // The condition is tried before the time is checked, so it runs at least once even with a
    // bound of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A sender that keeps what it is given; a drop is reported on request.
class RecordingSender : public SxChannel::Sender {
  public:
    explicit RecordingSender(bool queued = false) : _queued(queued) {}

    bool initSender(const std::string& path) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _path = path;
        return _initResult;
    }
    bool useQueuedSend() override { return _queued; }
    void send(const char* data, int64_t length, SxChannel::ePayloadType type) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Built from pointer and length, so zero bytes inside a payload are kept. The type is
        // stored as an int, which lets shutdownSender() use -1 for its own entry.
        _sent.emplace_back(type, std::string(data, static_cast<size_t>(length)));
    }
    void shutdownSender() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.emplace_back(-1, "shutdown");
    }
    // Runs the handler on the calling thread, so the test chooses which thread notices the drop.
    void reportDrop() { _dropHandler(); }

    std::vector<std::pair<int, std::string>> sent() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent;
    }
    // Call it before the channel is initialised, as initSender() is what returns the value.
    void setInitResult(bool result) { _initResult = result; }

  private:
    bool _queued;
    bool _initResult = true;
    std::mutex _mutex;
    std::string _path;
    std::vector<std::pair<int, std::string>> _sent;
};

// A receiver whose traffic the test hands in; its wait lasts until shutdown.
class ScriptedReceiver : public SxChannel::Receiver {
  public:
    bool initReceiver(const std::string&) override { return true; }
    bool needsBlockingWait() override { return true; }
    // Delivers nothing itself and only holds its thread until shutdownReceiver() signals. The flag
    // goes up first, so a test can tell that the wait was entered.
    void waitOnMessages() override {
        _waited = true;
        _stopped.wait();
    }
    void shutdownReceiver() override { _stopped.signal(); }

    // Calls the handler directly on the test's thread, which is why tests compare results right
    // after it without polling.
    void deliver(const std::string& text) { _handler(text); }
    void deliverRaw(const std::string& bytes) { _rawHandler(bytes.data(), bytes.size()); }
    void reportDrop() { _dropHandler(); }
    // Asks the same object that ends the wait, so it relies on the signal staying set.
    bool isStopped() { return _stopped.isSignalled(); }
    bool hasWaited() const { return _waited.load(); }

  private:
    ZT::CondVar _stopped;
    std::atomic<bool> _waited{false};
};

// What a channel received, in arrival order: "m:<action>:<n>:<text>" for messages, "r:<bytes>"
// for raw blocks; messages are also kept whole.
class Inbox {
  public:
    // The handlers capture this, so the inbox must outlive their use by the channel. They return
    // true, so handlers added later are not offered what the inbox has taken.
    void attach(SxChannel& channel) {
        channel.addHandler([this](const SxChannel::Msg& message) {
            // Stays -1 when the message has no "n": an action "x" without fields is filed as
            // "m:x:-1:".
            int n = -1;
            GetJsonType<json::Number, int>("n", n, message);
            std::string text;
            GetJsonType<json::String, std::string>("text", text, message);
            {
                // The lock ends with this block because push() takes the same mutex, which is not
                // recursive. Storing the message first means that it can already be found once its
                // item shows up.
                std::lock_guard<std::mutex> lock(_mutex);
                _messages.push_back(message);
            }
            push("m:" + message.getAction() + ":" + std::to_string(n) + ":" + text);
            return true;
        });
        channel.addRawHandler([this](const char* data, size_t length) {
            push("r:" + std::string(data, length));
            return true;
        });
        channel.addConnectionDropHandler([this] { ++drops; });
    }
    void push(std::string item) {
        std::lock_guard<std::mutex> lock(_mutex);
        _items.push_back(std::move(item));
    }
    std::vector<std::string> items() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _items;
    }
    size_t size() { return items().size(); }
    // The last message of that action, waiting for it; an empty message when none came.
    SxChannel::Msg waitFor(const std::string& action) {
        SxChannel::Msg found;
        eventually([&] {
            std::lock_guard<std::mutex> lock(_mutex);
            // Searches from the newest back. A message that came before the call counts too, so an
            // earlier one of the same action ends the wait at once.
            for (auto it = _messages.rbegin(); it != _messages.rend(); ++it) {
                if (it->getAction() == action) {
                    found = *it;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::atomic<int> drops{0};

  private:
    std::mutex _mutex;
    std::vector<std::string> _items;
    std::vector<SxChannel::Msg> _messages;
};

inline RefPtr<SxChannel> makeChannel(const std::string& sendPath, const std::string& receivePath,
                                     const SxChannelNamedPipeSender::Timeouts& timeouts = {},
                                     Inbox* inbox = nullptr) {
    RefPtr<SxChannel> channel;
    SxChannelFactory::CreateChannel(channel);
    // Attached before the channel starts, so that nothing arriving right after the start is
    // missed.
    if (inbox != nullptr) {
        inbox->attach(*channel);
    }
    SxChannel::Config config;
    if (!sendPath.empty()) {
        RefPtr<SxChannelNamedPipeSender> sender(new SxChannelNamedPipeSender());
        sender->setTimeouts(timeouts);
        config.sender = sender;
        config.senderPath = sendPath;
    }
    if (!receivePath.empty()) {
        config.receiver = RefPtr<SxChannel::Receiver>(new SxChannelNamedPipeReceiver());
        config.receiverPath = receivePath;
    } else {
        config.sendOnly = true;
    }
    // A failed start is recorded but the channel is still returned, so a caller goes on with one
    // that may not be running.
    EXPECT_TRUE(channel->initWithConfig(config));
    return channel;
}

// Writes the keys that the inbox reads back: numbered("ping", 3) is filed as "m:ping:3:". An empty
// text is left out and reads back as empty all the same.
inline SxChannel::Msg numbered(const std::string& action, int n, const std::string& text = "") {
    SxChannel::Msg message(action);
    message.int32("n", n);
    if (!text.empty()) {
        message.string("text", text);
    }
    return message;
}

}  // namespace test
}  // namespace SX_2_3
