#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

class SxThread;

namespace ZT {
class Logger;
class ScheduledTask;
class ScheduledTaskManager;
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

class SxChannelQueue;
class SxScopedBuffer;

using eChannelMode = int32_t;

// The duplex link between this process and a renderer: JSON messages named by their member "a",
// and raw byte blocks beside them. What arrives is offered to the registered handlers, in the
// order they registered, on the channel's own receive thread; the first that takes it ends the
// offer. A broken link shuts the channel down and runs the drop handlers once.
//
// Handlers may be added and removed at any time: dispatch works from a snapshot and re-checks
// each handler before calling it, and removeHandler waits until a call of that handler in
// progress has returned (unless the handler removes itself).
class SxChannel {
  public:
    enum ePayloadType : int32_t {
        ePayloadMessage = 0,  // the JSON text of a message
        ePayloadRaw = 1,      // an opaque byte block
    };

    // Seconds between two {"a":"heartbeat"} messages of a channel configured for them.
    static constexpr int64_t kHeartbeatSeconds = 5;
    static constexpr const char* kHeartbeatPool = "pool.dflt";
    static constexpr const char* kHeartbeatStrand = "sx.c.heartbeat.s";
    static constexpr const char* kHeartbeatTaskName = "sx.ch.heartbeat";

    // A message: a JSON object whose member "a" names the action; the other members are that
    // action's payload.
    class Msg : public SerializableJsonObject {
      public:
        Msg() = default;
        explicit Msg(const std::string& action);
        explicit Msg(const json::Object& object);
        ~Msg() override = default;

        Serializable* clone() const override { return new Msg(*this); }
        // Sets "a"; an action read earlier stays cached.
        virtual void setAction(const std::string& action);
        // The cached action, read from "a" (when it is a string) the first time.
        const std::string& getAction() const;

      private:
        mutable std::string _action;
    };

    class Sender {
      public:
        virtual ~Sender() = default;
        virtual bool initSender(const std::string& path) = 0;
        virtual bool useQueuedSend() = 0;
        virtual void send(const char* data, int64_t length, ePayloadType type) = 0;
        // For a queued sender: writes the whole frame at once, without waiting, on the calling
        // thread while the queue is idle; false when nothing was written and the frame must take
        // the queue. Lets a small payload on a ready link skip the hand-over to the queue.
        virtual bool trySendNow(const char* data, int64_t length, ePayloadType type) {
            (void)data;
            (void)length;
            (void)type;
            return false;
        }
        virtual void shutdownSender() = 0;
        virtual void setDropHandler(std::function<void()> handler) { _dropHandler = std::move(handler); }
        // Called from any thread when the channel shuts down: a send still waiting for the
        // other side gives up instead of holding the shutdown back.
        virtual void interruptSend() {}

      protected:
        std::function<void()> _dropHandler;
    };

    class Receiver {
      public:
        virtual ~Receiver() = default;
        virtual bool initReceiver(const std::string& path) = 0;
        virtual bool needsBlockingWait() = 0;
        // Blocks until the link ends or shutdownReceiver is called.
        virtual void waitOnMessages() = 0;
        virtual void shutdownReceiver() = 0;
        virtual void setHandler(std::function<void(const std::string&)> handler) {
            _handler = std::move(handler);
        }
        virtual void setRawHandler(std::function<void(const char*, size_t)> handler) {
            _rawHandler = std::move(handler);
        }
        virtual void setDropHandler(std::function<void()> handler) { _dropHandler = std::move(handler); }

      protected:
        std::function<void(const std::string&)> _handler;
        std::function<void(const char*, size_t)> _rawHandler;
        std::function<void()> _dropHandler;
    };

    struct Config {
        explicit Config(eChannelMode channelMode = 0) : mode(channelMode) {}

        eChannelMode mode;
        RefPtr<Sender> sender;
        RefPtr<Receiver> receiver;
        std::string senderPath;
        std::string receiverPath;
        bool heartbeat = false;  // start the heartbeat when the sender starts
        bool sendOnly = false;   // do not start the receiver
    };

    using MessageHandler = std::function<bool(const Msg&)>;
    using RawHandler = std::function<bool(const char*, size_t)>;
    using DropHandler = std::function<void()>;

    SxChannel();
    virtual ~SxChannel();
    SxChannel(const SxChannel&) = delete;
    SxChannel& operator=(const SxChannel&) = delete;

    // Starts the sender, then (unless send-only) the receiver; false when either fails or the
    // channel was started before.
    virtual bool initWithConfig(const Config& config);
    virtual bool initSender();
    virtual bool initReceiver();
    // Sends still queued go out first; then the sender closes and the receive thread ends.
    virtual void shutdown();

    // Fire and forget: nothing is sent unless the sender runs; failures surface as a drop.
    virtual void send(const Serializable& object);
    virtual void send(const std::string& payload, ePayloadType type);
    virtual void send(const RefPtr<SxScopedBuffer>& buffer, ePayloadType type);

    // Ids start at 1 and are never reused within a channel, across the three kinds.
    virtual int addHandler(MessageHandler handler);
    virtual int addRawHandler(RawHandler handler);
    virtual int addConnectionDropHandler(DropHandler handler);
    virtual void removeHandler(int id);
    virtual void setLogger(ZT::Logger* logger) { _logger = logger; }
    // Where the heartbeat is scheduled (the job manager unless set before the sender starts);
    // tests drive their own scheduler on a driven clock.
    void setHeartbeatScheduler(ZT::ScheduledTaskManager* scheduler) { _heartbeatScheduler = scheduler; }

    const Config& getConfig() const { return _config; }
    // Empty unless the heartbeat runs.
    RefPtr<ZT::ScheduledTask> getHeartbeatTask() const;
    bool isSenderStarted() const { return _senderStarted.load(); }

  protected:
    virtual void _receiveWait();
    virtual void _handleReceive(const std::string& payload);
    virtual void _handleRawRecieve(const char* data, size_t length);
    virtual void _handleDrop();
    // True for the call that moved the channel out of its started state.
    virtual bool _shutdownInner(bool join);
    virtual void _initHeartbeat();

  private:
    struct Handlers;

    Config _config;
    // One atomic transition from started to stopped, whichever thread notices first.
    std::atomic<bool> _senderStarted{false};
    bool _receiverStarted = false;
    std::unique_ptr<SxThread> _receiveThread;
    ZT::Logger* _logger = nullptr;
    std::shared_ptr<Handlers> _handlers;
    RefPtr<ZT::ScheduledTask> _heartbeatTask;
    ZT::ScheduledTaskManager* _heartbeatScheduler = nullptr;
    std::unique_ptr<SxChannelQueue> _sendQueue;
    RefPtr<ZT::ResourceHolder<SxChannel>> _selfHolder;
};

// Runs actions one at a time, in submission order, on its own thread, whose SIGPIPE is blocked
// so that a reader going away is an error result rather than the end of the process. Actions
// submitted before destruction still run (the last is usually the sender's shutdown).
class SxChannelQueue {
  public:
    using Action = std::function<void()>;

    SxChannelQueue();
    virtual ~SxChannelQueue();
    SxChannelQueue(const SxChannelQueue&) = delete;
    SxChannelQueue& operator=(const SxChannelQueue&) = delete;

    virtual void submitAction(Action action);
    // Runs `attempt` on the calling thread when no action is queued or running, excluding any
    // until it returns; false when the queue was busy or the attempt declined.
    bool runIfIdle(const std::function<bool()>& attempt);
    bool isCurrent() const;

  private:
    struct State;
    std::shared_ptr<State> _state;
    std::unique_ptr<SxThread> _worker;
};

class SxChannelFactory {
  public:
    // Stores a new, unconfigured channel into `channel`.
    static bool CreateChannel(RefPtr<SxChannel>& channel);
};

}  // namespace SX_2_3
