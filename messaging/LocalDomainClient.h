#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Job.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "messaging/DomainConnection.h"
#include "messaging/DomainResponse.h"

class Serializable;

namespace ZT {

enum _zt_server_request_methods : int32_t;

class LocalDomainClient;

// What one connection attempt needs: the connection and the request it is made for.
class LDConnectionWrapper {
  public:
    LDConnectionWrapper(const RefPtr<DomainConnection>& connectionIn, const std::string& resourceIn,
                        _zt_server_request_methods methodIn = _zt_server_request_methods(1))
        : connection(connectionIn), resource(resourceIn), method(methodIn) {}
    virtual ~LDConnectionWrapper() = default;

    RefPtr<DomainConnection> connection;
    std::string resource;
    _zt_server_request_methods method;
};

// Sends requests to a local domain-socket server that speaks the 24-byte frame with the request
// envelope, and hands each reply back through a promise. Every request runs as a job on the
// configured pool and strand, on a fresh connection; the caller never blocks. Requests of one
// client run one at a time, in order, as they share one strand.
class LocalDomainClient {
  public:
    using ResponsePromise = Promise<RefPtr<DomainResponse>>;
    // Asked after each failed connect, with the attempt number from 0; true connects again.
    // Runs on the pool thread while the client is held: it must not destroy the client.
    using ConnectRetryCallback =
        std::function<bool(LocalDomainClient* client, int attempt, const std::string& resource,
                           _zt_server_request_methods method)>;

    static constexpr const char* kClientShutDown = "Client shut down";
    static constexpr const char* kConnectionNotMade = "Connection not made";
    static constexpr const char* kConnectionFailed = "Connection failed unexpectedly";
    // The job system turned the request's job away (shutting down, or no such pool).
    static constexpr const char* kRequestNotRun = "Request not run";

    class Config {
      public:
        static constexpr uint32_t kDefaultMagic = kIpcPreambleMagic;  // "AAAA"
        static constexpr const char* kDefaultPool = kDefaultPoolName;
        static constexpr int64_t kAnyServerUid = -1;

        // Throws std::invalid_argument for a path that does not fit a socket address. The
        // strand is new for every Config, so each client's requests queue on their own.
        explicit Config(const std::string& socketPath);
        virtual ~Config() = default;

        uint32_t getMagic() const { return _magic; }
        void setMagic(uint32_t magic) { _magic = magic; }
        const std::string& getSocketPath() const { return _socketPath; }
        // Throws std::invalid_argument as the constructor does.
        void setSocketPath(const std::string& socketPath);
        const ConnectRetryCallback& getConnectRetryCallback() const { return _connectRetry; }
        void setConnectRetryCallback(const ConnectRetryCallback& callback) {
            _connectRetry = callback;
        }
        const std::string& getPoolName() const { return _poolName; }
        void setPoolName(const std::string& poolName) { _poolName = poolName; }
        const std::string& getStrandName() const { return _strandName; }
        void setStrandName(const std::string& strandName) { _strandName = strandName; }
        // The user the server must run as, read from the socket's peer credentials; a server
        // of another user counts as not connected and is sent nothing. Unchecked when negative.
        int64_t getServerUid() const { return _serverUid; }
        void setServerUid(int64_t uid) { _serverUid = uid; }

      private:
        uint32_t _magic;
        std::string _socketPath;
        ConnectRetryCallback _connectRetry;
        std::string _poolName;
        std::string _strandName;
        int64_t _serverUid = kAnyServerUid;
    };

    explicit LocalDomainClient(const Config& config);
    // Queued requests then fail with "Client shut down"; waits for a request that is inside a
    // connection attempt. Never call it from the retry callback.
    virtual ~LocalDomainClient();
    LocalDomainClient(const LocalDomainClient&) = delete;
    LocalDomainClient& operator=(const LocalDomainClient&) = delete;

    // The body is sent as its JSON text; a body that cannot be written gives a rejected promise.
    virtual RefPtr<ResponsePromise> send(const std::string& resource, const Serializable& body,
                                         _zt_server_request_methods method);
    // A reply with an error status resolves with that status and no content; the other
    // failures reject the promise with their text.
    virtual RefPtr<ResponsePromise> send(const std::string& resource, const std::string& body,
                                         _zt_server_request_methods method);
    // Resolves with an empty response once a connection could be made.
    virtual RefPtr<ResponsePromise> checkConnection();

    // True only for a promise already resolved with a response of status 0; never waits.
    static bool Succeeded(const RefPtr<ResponsePromise>& promise);

    // Connects the wrapper's connection, retrying as the Config's callback decides.
    bool _connect(LDConnectionWrapper& wrapper);

    const Config& getConfig() const { return _config; }

  private:
    using Holder = ResourceHolder<LocalDomainClient>;
    // What a request does once its connection is made; a reply with an error status arrives
    // as a DomainConnectionException.
    using Exchange = std::function<void(DomainConnection&, const RefPtr<ResponsePromise>&)>;

    // Runs one request as a job on the client's pool and strand: takes the client from the
    // holder, connects through it, then lets `exchange` settle the promise.
    RefPtr<ResponsePromise> submit(const std::string& resource, _zt_server_request_methods method,
                                   const Exchange& exchange);

    Config _config;
    RefPtr<Holder> _holder;
};

}  // namespace ZT
