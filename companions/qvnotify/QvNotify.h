#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/tap/QvTap.h"

namespace ZT {

class NotificationBridge;
class QvNotifyPrefs;

// The notification agent: subscribes to the service's event stream through an event tap and
// turns update events into user notifications, throttled per event name and switched by the
// user's settings. A reconnect thread registers the tap until it succeeds, again after every
// loss. One per process.
class QvNotify {
  public:
    static constexpr const char* kClientName = "QvNotify";
    static constexpr const char* kClientVersion = "1.0";
    // How long the reconnect thread waits between two attempts.
    static constexpr std::chrono::seconds kRetryInterval{30};
    // The throttle of the two update events.
    static constexpr int kUpdateThrottleSeconds = 604800;

    // Seconds on a clock that never goes back (the boot clock).
    using Clock = std::function<int64_t()>;
    static int64_t bootClockSeconds();

    struct Options {
        Clock clock = bootClockSeconds;
        std::chrono::milliseconds retryInterval = kRetryInterval;
        // Told on the connecting thread each time the tap is registered with the service.
        std::function<void()> onConnected;
    };

    QvNotify(std::shared_ptr<NotificationBridge> bridge, QvNotifyPrefs& prefs, Options options);
    QvNotify(std::shared_ptr<NotificationBridge> bridge, QvNotifyPrefs& prefs)
        : QvNotify(std::move(bridge), prefs, Options()) {}
    // Stops the reconnect thread (waking it from a retry wait) and deregisters the tap.
    ~QvNotify();
    QvNotify(const QvNotify&) = delete;
    QvNotify& operator=(const QvNotify&) = delete;

    // Keeps registering the tap until it is registered; harmless while already connecting.
    void connect();
    void onQvTapLostConnection() { connect(); }

    static void onQvTapEventReceived(const char* eventName, const char* payload,
                                     unsigned long payloadLength, void* context);
    // Runs on the tap's I/O thread, one event at a time.
    void _handleEvent(const std::string& eventName, const std::string& payload);

    // For tests: whether the reconnect thread runs, and how many attempts to register failed.
    bool connecting();
    uint64_t failedAttempts();
    // How many event names have a throttle window in memory (tap I/O thread only).
    size_t throttledNames() const { return _lastPosted.size(); }
    _qvtap_instance_s* tap() const { return _tap; }

  private:
    void _initialize();
    void _doConnect();

    _qvtap_instance_s* _tap = nullptr;

    // Guards the keep-connecting state and the reconnect thread's handle together, so that a
    // connect() is never lost while the thread is ending: the thread leaves only after finding,
    // under the lock, no request newer than its last attempt.
    std::mutex _connectMutex;
    std::condition_variable _wake;
    std::thread _thread;
    bool _threadRunning = false;
    bool _keepConnecting = false;
    bool _stopping = false;
    uint64_t _connectRequests = 0;
    uint64_t _failedAttempts = 0;

    // Only names the agent shows notifications for, so that it stays bounded whatever the
    // stream carries. Tap I/O thread only.
    std::map<std::string, int64_t> _lastPosted;
    std::shared_ptr<NotificationBridge> _bridge;
    QvNotifyPrefs& _prefs;
    Options _options;
};

}  // namespace ZT

// The tap's connection-lost callback; `context` is the agent.
extern "C" void OnQvTapLost(uint64_t connectionId, void* context, QvTapClient* client);
