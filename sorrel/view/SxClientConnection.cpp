/*
 * Speaks to the renderer server over a local socket with JSON bodies, turning each reply into a
 * host or a small result code. connect comes first, since it makes the client that the other calls
 * need; installHost then yields the host whose id forms the path for signalHostChannelReady and
 * removeHost. Each request waits on its promise, so the calling thread is held until it settles.
 */
#include "sorrel/view/SxClientConnection.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include "foundation/PlatformLocations.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/LocalDomainClient.h"
#include "messaging/ServerRequest.h"

namespace SX_2_3 {

namespace {

using ResponsePromise = ZT::LocalDomainClient::ResponsePromise;

bool waitSucceeded(const RefPtr<ResponsePromise>& promise) {
    promise->wait();
    return ZT::LocalDomainClient::Succeeded(promise);
}

// Host 7 gives "/sx/v1/host/7", the path on which a host is removed; its channel lies one level
// below.
std::string hostPath(const RefPtr<SxHost>& host) {
    return std::string(SxClientConnection::kHostApiPath) + "/" + std::to_string(host->hostId);
}

}  // namespace

SxClientConnection::SxClientConnection(const Config& config) : _config(config) {}

SxClientConnection::~SxClientConnection() = default;

void SxClientConnection::fillStandardSxConfig(Config& config) {
    config.fillUnsetValuesFrom(SxJumpstart::GetDefaultConfig());
}

std::string SxClientConnection::GetSocketPath() {
    std::string folder;
    ZT::PlatformLocations::getSocketDir(folder);
    // The slash is added only when missing. An empty folder stays empty, which leaves the bare
    // socket name as a relative path.
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder + kSocketName;
}

int SxClientConnection::connect() {
    try {
        // The client is made once and kept, even when this call fails, so a repeated connect
        // reuses it.
        if (!_client) {
            ZT::LocalDomainClient::Config clientConfig(GetSocketPath());
            clientConfig.setServerUid(static_cast<int64_t>(getuid()));
            _client = RefPtr<ZT::LocalDomainClient>(new ZT::LocalDomainClient(clientConfig));
        }
        if (_checkConnection()) {
            return 0;
        }
        if (!SxJumpstart::LaunchServer(_config)) {
            return 1;
        }
        // The launched server needs time to open its socket. 100 attempts with a pause of 100 ms
        // after each miss give it at least 10 seconds before connect reports failure.
        for (int attempt = 0; attempt < kLaunchPollAttempts; ++attempt) {
            if (_checkConnection()) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kLaunchPollIntervalMs));
        }
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
    } catch (...) {
    }
    // Failed launches, used-up attempts and exceptions all end in 1; no exception leaves this
    // method.
    return 1;
}

bool SxClientConnection::_checkConnection() {
    if (!_client) {
        return false;
    }
    RefPtr<ResponsePromise> promise = _client->checkConnection();
    promise->wait();
    return promise->resolved() && !promise->rejected();
}

RefPtr<SxHost> SxClientConnection::installHost(const std::string& sxId, int maxFr,
                                               bool allowDevTools) {
    RefPtr<SxHost> host(new SxHost());
    host->sxId = sxId;
    host->maxFr = maxFr;
    host->allowDevTools = allowDevTools;
    if (!_client) {
        return RefPtr<SxHost>();  // connect has not run
    }
    _JSON_BUILDER body;
    body.string("sxId", sxId).int32("maxFr", maxFr).boolean("allowDevTools", allowDevTools);
    RefPtr<ResponsePromise> reply = _client->send(kHostApiPath, body, ZT::eServerRequestPost);
    if (!waitSucceeded(reply) || !reply->getResult()) {
        return RefPtr<SxHost>();
    }
    json::Object content;
    if (!ZT::ParseJsonObject(reply->getResult()->content, content)) {
        return RefPtr<SxHost>();
    }
    // JSON numbers are doubles, so the id is read as one and narrowed only after the range check
    // below.
    double hostId = 0;
    const bool complete = GetJsonType<json::Number, double>("hostId", hostId, content) &&
                          GetJsonType<json::String, std::string>(
                              "clientSenderConfig", host->clientSenderConfig, content) &&
                          GetJsonType<json::String, std::string>(
                              "clientReceiverConfig", host->clientReceiverConfig, content);
    // Optional: without a surface link the channel still runs, but no frames can arrive.
    GetJsonType<json::String, std::string>("clientSurfaceConfig", host->clientSurfaceConfig,
                                           content);
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too. Negative ids are refused and 2147483647 is the largest accepted; a fraction is cut off
    // by the cast, 7.5 becoming 7.
    if (!complete || !(hostId >= 0 && hostId <= INT32_MAX)) {
        return RefPtr<SxHost>();
    }
    host->hostId = static_cast<int32_t>(hostId);
    return host;
}

// The host is checked before the client, so a null host gives 2 even when connect has not run.
int SxClientConnection::signalHostChannelReady(const RefPtr<SxHost>& host) {
    if (!host) {
        return 2;
    }
    if (!_client) {
        return 1;
    }
    _JSON_BUILDER body;
    body.boolean("hostChannelReady", true);
    return waitSucceeded(_client->send(hostPath(host) + "/channel", body, ZT::eServerRequestUpdate))
               ? 0
               : 1;
}

int SxClientConnection::removeHost(const RefPtr<SxHost>& host) {
    if (!host) {
        return 2;
    }
    if (!_client) {
        return 1;
    }
    _JSON_BUILDER body;
    return waitSucceeded(_client->send(hostPath(host), body, ZT::eServerRequestDelete)) ? 0 : 1;
}

}  // namespace SX_2_3
