/*
 * Runs a view against a renderer process reached over a named-pipe channel. Construction repeats
 * whole connection attempts; each gets a host, builds the channel with its clients and handlers,
 * starts it, and only then touches the transport and sends the first settings. After that, calls
 * on the view leave as channel messages, and the two kinds of reply settle at most one pending
 * promise each. Reply, timeout, drop and destructor all compete for such a promise: whichever
 * takes it out of its field under _mutex settles it, after unlocking. Drop handler and timeout
 * jobs reach the adapter only through a lease from _holder.
 */
#include "sorrel/remote/SxViewAdapterRemote.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/ResourceHolder.h"
#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/remote/SxChannelNamedPipe.h"
#include "sorrel/remote/SxRemoteEndpoint.h"
#include "sorrel/remote/SxRemoteInteractionClient.h"
#include "sorrel/remote/SxRemotePaintClient.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxClientConnection.h"

namespace SX_2_3 {

namespace {

// Nothing here sets the status back to 0, so after a drop getCurrentUrl and clearCookies reject at
// once for the rest of the adapter's life.
constexpr int kStatusFailed = 2;

// The renderer's surface link: a socket of this user, not reached through a link, whose peer
// runs as this user too. -1 otherwise.
int connectOwnSocket(const std::string& path) {
    struct stat details {};
    // lstat examines the last path component itself, so a symbolic link fails the S_ISSOCK test
    // even when it leads to a socket.
    if (path.empty() || lstat(path.c_str(), &details) != 0 || !S_ISSOCK(details.st_mode) ||
        details.st_uid != getuid()) {
        return -1;
    }
    sockaddr_un address{};
    // The comparison keeps one byte for the terminating zero. With Linux's 108-byte sun_path, 107
    // characters fit, and 108 are refused rather than cut down to a different path.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        return -1;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // The lstat result describes the path before connecting, while SO_PEERCRED gives the
    // credentials the kernel holds for the peer actually reached, so both checks are needed. A
    // failure closes the descriptor here because the caller only sees -1.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The holder has to exist before _initialize runs, since the drop handler registered there
// captures it. A failed connection still yields a complete object, whose status is then 2.
SxViewAdapterRemote::SxViewAdapterRemote(const SxView::Config& config)
    : SxViewAdapter(config), _holder(new Holder(this)) {
    _initialize(config);
}

SxViewAdapterRemote::~SxViewAdapterRemote() {
    // Comes first, so that a drop handler or timeout job starting from here on finds no adapter in
    // its lease and returns.
    _holder->remove();
    if (_host && _clientConnection) {
        _clientConnection->removeHost(_host);
    }
    if (_channel) {
        // The message handler captures a bare this, so it must be off the channel before the
        // object goes away.
        _channel->removeHandler(_dropHandlerId);
        _channel->removeHandler(_channelHandlerId);
        _channel->shutdown();
    }
    // Callers still waiting must be answered here: with the holder removed, the timeout jobs no
    // longer reject anything for this adapter.
    rejectPending(kAdapterGone);
    // A later adapter of the same view registers the same id on this transport.
    if (_remoteEndpoint && _transport) {
        _transport->removeEndPoint(_remoteEndpoint);
    }
    // The endpoint and both clients were built on the channel, so they are released before it, and
    // the host before the connection that installed it.
    _remoteEndpoint.reset();
    _interactionClient.reset();
    _paintClient.reset();
    _channel.reset();
    _host.reset();
    _clientConnection.reset();
}

// With connectRetries = 2 the loop runs attempts 0, 1 and 2, and a pause follows each failure, 600
// ms in all. A negative value skips connecting and goes straight to the failed status. Success
// returns without writing _status, so a drop reported in the meantime is not overwritten.
void SxViewAdapterRemote::_initialize(const SxView::Config& config) {
    if (config.connectRetries >= 0) {
        for (int attempt = 0; attempt <= config.connectRetries; ++attempt) {
            if (_initializeInner(config)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptPauseMs));
        }
    }
    _status = kStatusFailed;
}

// Makes one attempt. Failures before a host exists return directly, as the next attempt overwrites
// _clientConnection anyway; later ones go through releaseAttempt, which gives the host back.
bool SxViewAdapterRemote::_initializeInner(const SxView::Config& config) {
    if (config.clientConnection) {
        _clientConnection = config.clientConnection;
    } else {
        SxClientConnection::Config connectionConfig;
        connectionConfig.logger = config.logger;
        SxClientConnection::fillStandardSxConfig(connectionConfig);
        _clientConnection = RefPtr<SxClientConnection>(new SxClientConnection(connectionConfig));
    }
    if (_clientConnection->connect() != 0) {
        return false;
    }
    _host = _clientConnection->installHost(config.sxId, config.maxFrameRate, config.devTools);
    if (!_host) {
        return false;
    }
    if (!SxChannelFactory::CreateChannel(_channel) || !_channel) {
        releaseAttempt(true);
        return false;
    }
    _channel->setLogger(config.logger);
    // Handlers, clients and endpoint are attached before initWithConfig starts the channel, so
    // that an early message or drop does not find them absent.
    _channelHandlerId = _channel->addHandler(
        [this](const SxChannel::Msg& message) { return _onChannelMessage(message); });
    _paintClient.reset(new SxRemotePaintClient(_channel));
    _interactionClient.reset(new SxRemoteInteractionClient(_channel));
    _remoteEndpoint = RefPtr<SxRemoteEndpoint>(new SxRemoteEndpoint(config.sxId, _channel, true));
    // The handler captures the holder instead of this, because a drop may be reported while the
    // adapter is being destroyed. The lease stays in scope for the whole call to
    // _onConnectionFailed.
    RefPtr<Holder> holder = _holder;
    _dropHandlerId = _channel->addConnectionDropHandler([holder] {
        RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
        if (lease->get() != nullptr) {
            lease->get()->_onConnectionFailed();
        }
    });
    if (!_channel->initWithConfig(_createChannelConfig())) {
        releaseAttempt(true);
        return false;
    }
    // Only a running channel gets the endpoint and a lane: a failed attempt leaves the
    // transport as it was.
    _transport = config.transport;
    if (_transport) {
        _transport->addEndPoint(_remoteEndpoint);
        // A transport that already has a lane keeps it; a second view on the same transport then
        // adds its endpoint but no lane of its own.
        if (!_transport->isFastLaneInstalled()) {
            _transport->installFastLane(
                RefPtr<SxFastLane>(new SxFastLane(SxFastLane::eFastLaneClient, _channel)));
        }
    }
    // Done before the ready signal, so that the paint client already has its surface link when the
    // signal goes out.
    connectSurfaceLink();
    _clientConnection->signalHostChannelReady(_host);  // the channel is used whatever it says
    // The first "config" message carries all three content settings; the setters later send the
    // same action with just the field that changed.
    SxChannel::Msg message("config");
    message.boolean("autoServeContent", config.autoServeContent)
        .string("pathToContent", config.pathToContent)
        .boolean("injectJsBridgeInLocalContent", config.injectJsBridgeInLocalContent);
    _send(message);
    return true;
}

// Follows the destructor's order: handlers off, channel down, users of the channel released, then
// the host handed back while _host still names it. The transport needs no undoing, since the
// endpoint is added only after the last step that can fail.
void SxViewAdapterRemote::releaseAttempt(bool hostRegistered) {
    if (_channel) {
        _channel->removeHandler(_dropHandlerId);
        _channel->removeHandler(_channelHandlerId);
        _channel->shutdown();
    }
    _dropHandlerId = 0;
    _channelHandlerId = 0;
    _remoteEndpoint.reset();
    _interactionClient.reset();
    _paintClient.reset();
    _channel.reset();
    if (hostRegistered && _host && _clientConnection) {
        _clientConnection->removeHost(_host);
    }
    _host.reset();
}

// Needs _host to be set. On success the descriptor passes to the SurfaceLink and is not closed
// here.
void SxViewAdapterRemote::connectSurfaceLink() {
    const int fd = connectOwnSocket(_host->clientSurfaceConfig);
    if (fd == -1) {
        return;  // the channel runs, but no frame can be shown
    }
    _surfaceLink = RefPtr<ZT::SurfaceLink>(new ZT::SurfaceLink(fd));
    _paintClient->setSurfaceLink(_surfaceLink);
}

SxChannel::Config SxViewAdapterRemote::_createChannelConfig() {
    SxChannel::Config config(0);
    config.sender = RefPtr<SxChannel::Sender>(new SxChannelNamedPipeSender(false));
    config.receiver = RefPtr<SxChannel::Receiver>(new SxChannelNamedPipeReceiver(false));
    // The pipe paths are those of the host installed in this attempt, which is why the host must
    // come before the channel is started.
    if (_host) {
        config.senderPath = _host->clientSenderConfig;
        config.receiverPath = _host->clientReceiverConfig;
    }
    config.heartbeat = false;
    config.sendOnly = false;
    return config;
}

// The adapter itself does not remember the listener. When no attempt succeeded both clients are
// null, and the call has no effect.
void SxViewAdapterRemote::setPaintListener(SxPaintListener* listener) {
    if (_paintClient) {
        _paintClient->setPaintListener(listener);
    }
    if (_interactionClient) {
        _interactionClient->setPaintListener(listener);
    }
}

void SxViewAdapterRemote::setPopupListener(SxPopupListener* listener) {
    if (_paintClient) {
        _paintClient->setPopupListener(listener);
    }
    if (_interactionClient) {
        _interactionClient->setPopupListener(listener);
    }
}

void SxViewAdapterRemote::setAffordanceListener(SxAffordanceListener* listener) {
    if (_paintClient) {
        _paintClient->setAffordanceListener(listener);
    }
}

void SxViewAdapterRemote::setConsoleListener(SxConsoleListener* listener) {
    if (_paintClient) {
        _paintClient->setConsoleListener(listener);
    }
}

// One client object serves as both interaction and display listener. The result is null when no
// attempt succeeded, so callers must check it.
SxInteractionListener* SxViewAdapterRemote::getInteractionListener() {
    return _interactionClient.get();
}

SxDisplayListener* SxViewAdapterRemote::getDisplayListener() {
    return _interactionClient.get();
}

void SxViewAdapterRemote::setSxTransport(const RefPtr<SxTransport>& transport) {
    // Leaving the old transport comes before joining the new one. If both are the same object, the
    // endpoint ends up registered; the other way round it would end up removed.
    if (_remoteEndpoint && _transport) {
        _transport->removeEndPoint(_remoteEndpoint);
    }
    if (_remoteEndpoint && transport) {
        transport->addEndPoint(_remoteEndpoint);
    }
    _transport = transport;
}

void SxViewAdapterRemote::onSxApiInstalled(const std::string& rootId) {
    _send(SxChannel::Msg("sxApiAdded").string("sxIdForApi", rootId));
}

void SxViewAdapterRemote::loadUrl(const std::string& url) {
    _send(SxChannel::Msg("load").string("url", url));
}

void SxViewAdapterRemote::showDevTools() {
    _send(SxChannel::Msg("devTools").string("cmd", "show"));
}

void SxViewAdapterRemote::setContentSubpathRedirect(const std::string& subPath,
                                                    const std::string& target,
                                                    eContentRedirectType type) {
    _send(SxChannel::Msg("subpathRedirect")
              .string("subPath", subPath)
              .string("redirectPath", target)
              .int32("redirectType", int32_t(type)));
}

// The stored config is updated even without a channel, where the message itself goes nowhere. The
// next two setters work the same way.
void SxViewAdapterRemote::setAutoServeContent(bool autoServe) {
    _config.autoServeContent = autoServe;
    _send(SxChannel::Msg("config").boolean("autoServeContent", autoServe));
}

void SxViewAdapterRemote::setPathToContent(const std::string& path) {
    _config.pathToContent = path;
    _send(SxChannel::Msg("config").string("pathToContent", path));
}

void SxViewAdapterRemote::setInjectJsBridgeInLocalContent(bool inject) {
    _config.injectJsBridgeInLocalContent = inject;
    _send(SxChannel::Msg("config").boolean("injectJsBridgeInLocalContent", inject));
}

RefPtr<ZT::Promise<ZT::Url>> SxViewAdapterRemote::getCurrentUrl() {
    if (!_channel || _status == kStatusFailed) {
        return ZT::Promise<ZT::Url>::Rejected(kNotConnected);
    }
    RefPtr<ZT::Promise<ZT::Url>> promise;
    {
        ZT::ScopedLock lock(_mutex);
        if (_pendingUrl) {
            return _pendingUrl;  // one question answers both callers
        }
        // The promise is stored before the question is sent, because the reply can arrive on the
        // receive thread at once and must find it there. The local reference is what gets
        // returned, as _pendingUrl may be empty again by then.
        promise = ZT::Promise<ZT::Url>::Create();
        _pendingUrl = promise;
    }
    scheduleReplyTimeout(false);
    _send(SxChannel::Msg("getCurrentUrl"));
    return promise;
}

RefPtr<ZT::Promise<int>> SxViewAdapterRemote::clearCookies(const std::string& domain,
                                                           const std::string& name) {
    if (!_channel || _status == kStatusFailed) {
        return ZT::Promise<int>::Rejected(kNotConnected);
    }
    RefPtr<ZT::Promise<int>> promise;
    {
        ZT::ScopedLock lock(_mutex);
        if (_pendingClearCookies) {
            return _pendingClearCookies;
        }
        promise = ZT::Promise<int>::Create();
        _pendingClearCookies = promise;
    }
    // Scheduled before sending, so the caller is answered even if the message never gets out or
    // the link dropped just after the status check above.
    scheduleReplyTimeout(true);
    _send(SxChannel::Msg("clearCookies")
              .string("domainFilter", domain)
              .string("cookieNameFilter", name));
    return promise;
}

// Ties the timeout to one particular promise. Say a question is asked at 0 ms, answered at 50, and
// another asked at 60: the first job, due at 10000, finds a different promise in the field and
// leaves it alone, and the second has its own job due at 10060. Holding a reference in expected
// also keeps the old promise's address from being reused by a newer one, which would fool the
// comparison.
void SxViewAdapterRemote::scheduleReplyTimeout(bool forCookies) {
    RefPtr<Holder> holder = _holder;
    RefPtr<ZT::PromiseBase> expected;
    {
        ZT::ScopedLock lock(_mutex);
        expected = forCookies ? RefPtr<ZT::PromiseBase>(_pendingClearCookies)
                              : RefPtr<ZT::PromiseBase>(_pendingUrl);
    }
    ZT::JobManager::getInstance().submitJob(
        ZT::makeLambdaJob([holder, expected, forCookies]() {
            RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
            SxViewAdapterRemote* adapter = lease->get();
            // A null adapter means the destructor has taken over, and it rejects whatever was
            // pending.
            if (adapter == nullptr) {
                return ZT::eJobResult(2);
            }
            RefPtr<ZT::PromiseBase> timedOut;
            {
                ZT::ScopedLock lock(adapter->_mutex);
                if (forCookies && adapter->_pendingClearCookies.get() == expected.get()) {
                    timedOut = adapter->_pendingClearCookies;
                    adapter->_pendingClearCookies.reset();
                } else if (!forCookies && adapter->_pendingUrl.get() == expected.get()) {
                    timedOut = adapter->_pendingUrl;
                    adapter->_pendingUrl.reset();
                }
            }
            // Rejecting happens after unlocking, so that whatever it sets off does not run under
            // _mutex.
            if (timedOut) {
                timedOut->reject(kNoAnswer);
            }
            return ZT::eJobResult(0);
        }),
        ZT::JobManager::kDefaultPool, _replyTimeoutMs.load());
}

// Empties both fields under one lock, so a second call, such as the destructor's after a drop,
// finds nothing and rejects nothing twice.
void SxViewAdapterRemote::rejectPending(const std::string& reason) {
    RefPtr<ZT::Promise<int>> cookies;
    RefPtr<ZT::Promise<ZT::Url>> url;
    {
        ZT::ScopedLock lock(_mutex);
        cookies = _pendingClearCookies;
        _pendingClearCookies.reset();
        url = _pendingUrl;
        _pendingUrl.reset();
    }
    if (cookies) {
        cookies->reject(reason);
    }
    if (url) {
        url->reject(reason);
    }
}

// Returns true for the two replies it knows, even when the promise has already timed out and
// nobody is waiting, and false for every other action.
bool SxViewAdapterRemote::_onChannelMessage(const SxChannel::Msg& message) {
    const std::string& action = message.getAction();
    if (action == "cookiesCleared") {
        bool success = false;
        std::string error;
        double count = 0;
        GetJsonType<json::Boolean, bool>("success", success, message);
        GetJsonType<json::String, std::string>("error", error, message);
        GetJsonType<json::Number, double>("count", count, message);
        RefPtr<ZT::Promise<int>> pending;
        {
            ZT::ScopedLock lock(_mutex);
            pending = _pendingClearCookies;
            _pendingClearCookies.reset();
        }
        if (pending) {
            if (success) {
                // Converting a double outside the range of int is undefined in C++, so such counts
                // become 0: 3.0 gives 3, while -1, 3e9 and NaN give 0.
                pending->resolve(count >= 0 && count <= 2147483647.0 ? int(count) : 0);
            } else {
                pending->reject(error);
            }
        }
        return true;
    }
    if (action == "currentUrl") {
        std::string url;
        const bool hasUrl = GetJsonType<json::String, std::string>("url", url, message);
        RefPtr<ZT::Promise<ZT::Url>> pending;
        {
            ZT::ScopedLock lock(_mutex);
            pending = _pendingUrl;
            _pendingUrl.reset();
        }
        if (pending) {
            // A reply without a string "url" counts as no answer, so the caller does not receive
            // an empty address as if it were the page's.
            if (hasUrl) {
                pending->resolve(ZT::Url(url));
            } else {
                pending->reject(kNoAnswer);
            }
        }
        return true;
    }
    return false;
}

// Without a channel the message is silently dropped; callers that owe someone a result therefore
// check _channel first.
void SxViewAdapterRemote::_send(const Serializable& message) {
    if (_channel) {
        _channel->send(message);
    }
}

// The status changes before the promises fail, so that a caller who asks again on rejection is
// refused at once instead of waiting for a timeout. The channel stays in place until the
// destructor shuts it down.
void SxViewAdapterRemote::_onConnectionFailed() {
    _status = kStatusFailed;
    rejectPending(kConnectionLost);
}

// The caller receives a new object even when connecting failed and has to look at getViewStatus to
// tell.
SxViewAdapter* SxAdapterFactories::OffscreenRemote(const SxView::Config& config) {
    return new SxViewAdapterRemote(config);
}

}  // namespace SX_2_3
