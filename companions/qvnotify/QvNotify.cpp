#include "companions/qvnotify/QvNotify.h"

#include <time.h>

#include "companions/qvnotify/NotificationBridge.h"
#include "companions/qvnotify/QvNotifyPrefs.h"
#include "companions/qvnotify/UpdatesAvailableEvent.h"

namespace ZT {

constexpr std::chrono::seconds QvNotify::kRetryInterval;

int64_t QvNotify::bootClockSeconds() {
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

QvNotify::QvNotify(std::shared_ptr<NotificationBridge> bridge, QvNotifyPrefs& prefs,
                   Options options)
    : _bridge(std::move(bridge)), _prefs(prefs), _options(std::move(options)) {
    _initialize();
}

void QvNotify::_initialize() {
    _prefs.getNotificationThrottle(UpdateAvailable::ProductUpdate::kEventName,
                                   kUpdateThrottleSeconds);
    _prefs.getNotificationThrottle(UpdateAvailable::VeltroAppUpdate::kEventName,
                                   kUpdateThrottleSeconds);
    const QvTapClientDescription client{kClientName, kClientVersion};
    _tap = QvTapCreate(&client, &QvNotify::onQvTapEventReceived, this);
    QvTapSetConnectLostCallback(_tap, OnQvTapLost);
}

QvNotify::~QvNotify() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(_connectMutex);
        _stopping = true;
        _keepConnecting = false;
        thread = std::move(_thread);
    }
    _wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    // connect() starts nothing once stopping, so no thread can follow the one just joined.
    QvTapDestroy(_tap);
}

void QvNotify::connect() {
    std::lock_guard<std::mutex> lock(_connectMutex);
    if (_stopping) {
        return;
    }
    _keepConnecting = true;
    ++_connectRequests;
    if (_threadRunning) {
        return;
    }
    // A thread that has ended (it cleared _threadRunning as its last step under this lock)
    // is joined at once.
    if (_thread.joinable()) {
        _thread.join();
    }
    _threadRunning = true;
    _thread = std::thread(&QvNotify::_doConnect, this);
}

bool QvNotify::connecting() {
    std::lock_guard<std::mutex> lock(_connectMutex);
    return _threadRunning;
}

uint64_t QvNotify::failedAttempts() {
    std::lock_guard<std::mutex> lock(_connectMutex);
    return _failedAttempts;
}

void QvNotify::_doConnect() {
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(_connectMutex);
            seen = _connectRequests;
        }
        // Tap calls run without the lock: a loss they find calls connect() on this thread.
        uint64_t connectionId = 0;
        bool connected = QvTapGetConnectionId(_tap, &connectionId);
        if (!connected) {
            std::unique_lock<std::mutex> lock(_connectMutex);
            if (!_keepConnecting) {
                _threadRunning = false;
                return;
            }
            lock.unlock();
            QvTapConnectToTessel(_tap);
            connected = QvTapGetConnectionId(_tap, &connectionId);
        }
        std::unique_lock<std::mutex> lock(_connectMutex);
        if (connected) {
            // A request made during this attempt may come from a loss after it: look again.
            if (_connectRequests != seen && _keepConnecting) {
                continue;
            }
            _keepConnecting = false;
            _threadRunning = false;
            const std::function<void()> onConnected = _options.onConnected;
            lock.unlock();
            if (onConnected) {
                onConnected();
            }
            return;
        }
        ++_failedAttempts;
        _wake.wait_for(lock, _options.retryInterval, [this] { return !_keepConnecting; });
        if (!_keepConnecting) {
            _threadRunning = false;
            return;
        }
    }
}

void QvNotify::onQvTapEventReceived(const char* eventName, const char* payload,
                                    unsigned long payloadLength, void* context) {
    if (!context || !eventName) {
        return;
    }
    const std::string text =
        payload && payloadLength > 0 ? std::string(payload, payloadLength) : std::string();
    static_cast<QvNotify*>(context)->_handleEvent(eventName, text);
}

void QvNotify::_handleEvent(const std::string& eventName, const std::string& payload) {
    if (!_bridge || !_prefs.allowsNotifications()) {
        return;
    }
    // Names without a notification end here, before they leave a throttle window in memory
    // or a throttle key in the settings file: the stream may carry any number of names.
    if (!UpdatesAvailableEvent::handlesEventType(eventName)) {
        return;
    }
    const int64_t now = _options.clock();
    const int64_t throttle =
        _prefs.getNotificationThrottle(eventName, QvNotifyPrefs::kDefaultThrottleSeconds);
    // A name seen for the first time always passes: the boot clock starts near zero.
    const auto last = _lastPosted.find(eventName);
    if (last != _lastPosted.end() && now < last->second + throttle) {
        return;
    }
    _lastPosted[eventName] = now;
    std::unique_ptr<UpdatesAvailableEvent> event =
        UpdatesAvailableEvent::eventFromPayload(eventName, payload);
    if (event && event->shouldPostEvent(_prefs)) {
        event->post(_bridge);
    }
}

}  // namespace ZT

void OnQvTapLost(uint64_t, void* context, QvTapClient*) {
    if (context) {
        static_cast<ZT::QvNotify*>(context)->connect();
    }
}
