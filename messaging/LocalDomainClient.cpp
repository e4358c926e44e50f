/*
 * Turns each request into a job that opens its own connection, exchanges one message and settles a
 * promise. Both send overloads and checkConnection meet in submit and differ only in the exchange
 * they pass to it. The queued job shares the holder with the client, not the client itself: it
 * borrows the client just while connecting, and the destructor empties the holder so that jobs
 * still waiting find no client and reject. Failures reach the caller through the promise, whether
 * they arise before queueing, in the job or in the job system.
 */
#include "messaging/LocalDomainClient.h"

#include <sys/socket.h>

#include <exception>
#include <stdexcept>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Uuid.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {

using ResponsePromise = LocalDomainClient::ResponsePromise;

// Shared by the Config constructor and setSocketPath, so a Config cannot take on a path that
// failed the check.
void checkSocketPath(const std::string& socketPath) {
    if (!DomainConnectionPolicy::FitsSocketAddress(socketPath)) {
        throw std::invalid_argument(
            "Socket path too long (" + std::to_string(socketPath.size()) + " bytes, at most " +
            std::to_string(DomainConnectionPolicy::kMaxSocketPathLength - 1) + "): " + socketPath);
    }
}

// Runs one request. The promise is settled by the body; should the job system turn the job
// away or skip it, the promise is rejected instead of being left pending for ever.
class DomainRequestJob : public Job {
  public:
    using Body = std::function<void(const RefPtr<ResponsePromise>&)>;

    DomainRequestJob(const RefPtr<ResponsePromise>& promise, Body body)
        : _promise(promise), _body(std::move(body)) {}

    const char* getJobIdentifier() const override { return "zt.local.domain.request"; }

    eJobResult executeJob() override {
        try {
            _body(_promise);
        } catch (const std::exception& error) {
            _promise->reject(error.what());
        } catch (...) {
            _promise->reject(LocalDomainClient::kConnectionFailed);
        }
        // The result is success even after a rejection: it says that the body ran, while the
        // outcome of the request travels in the promise.
        return eJobSuccess;
    }

    void onJobFinalized(eJobResult) override {
        // A no-op once the body has settled the promise.
        _promise->reject(LocalDomainClient::kRequestNotRun);
    }

  private:
    RefPtr<ResponsePromise> _promise;
    Body _body;
};

// Compares the user id the kernel recorded for the peer with the configured one. Both sides are
// compared as 64-bit values, so the largest 32-bit user id stays positive and cannot be mistaken
// for the negative "unchecked" setting.
bool serverIsExpectedUser(int fd, int64_t uid) {
    if (uid < 0) {
        return true;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // getsockopt rewrites length with the size it filled in. A failed call or a short answer
    // counts as the wrong user, so an unknown peer is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        return false;
    }
    return static_cast<int64_t>(peer.uid) == uid;
}

}  // namespace

LocalDomainClient::Config::Config(const std::string& socketPath)
    : _magic(kDefaultMagic),
      _socketPath(socketPath),
      _poolName(kDefaultPool),
      _strandName(GenerateUUIDString()) {
    checkSocketPath(socketPath);
}

void LocalDomainClient::Config::setSocketPath(const std::string& socketPath) {
    // Checked before the assignment, so a throw leaves the previous path in place.
    checkSocketPath(socketPath);
    _socketPath = socketPath;
}

LocalDomainClient::LocalDomainClient(const Config& config)
    : _config(config), _holder(new Holder(this)) {}

LocalDomainClient::~LocalDomainClient() {
    // Queued jobs have their own handle of the holder, so it outlives the client, and their later
    // get() gives null.
    _holder->remove();
}

RefPtr<ResponsePromise> LocalDomainClient::send(const std::string& resource,
                                                const Serializable& body,
                                                _zt_server_request_methods method) {
    std::string text;
    try {
        // Runs on the caller's thread before anything is queued, so the object only has to live
        // until this call returns.
        text = body.toJson();
    } catch (const std::exception& error) {
        return ResponsePromise::Rejected(error.what());
    }
    return send(resource, text, method);
}

RefPtr<ResponsePromise> LocalDomainClient::send(const std::string& resource,
                                                const std::string& body,
                                                _zt_server_request_methods method) {
    // The lambda copies resource and body because it runs later on a pool thread, when the
    // caller's strings may be gone.
    return submit(resource, method,
                  [resource, body, method](DomainConnection& connection,
                                           const RefPtr<ResponsePromise>& promise) {
                      RefPtr<DomainResponse> response = connection.send(resource, body, method);
                      if (!response) {
                          promise->reject(kConnectionFailed);
                          return;
                      }
                      promise->resolve(response);
                  });
}

// The empty resource and the GET are only what the retry callback gets to see. The exchange
// ignores the connection and sends no request, so reaching it is already the proof that connecting
// worked.
RefPtr<ResponsePromise> LocalDomainClient::checkConnection() {
    return submit(std::string(), eServerRequestGet,
                  [](DomainConnection&, const RefPtr<ResponsePromise>& promise) {
                      promise->resolve(RefPtr<DomainResponse>(new DomainResponse()));
                  });
}

RefPtr<ResponsePromise> LocalDomainClient::submit(const std::string& resource,
                                                  _zt_server_request_methods method,
                                                  const Exchange& exchange) {
    RefPtr<DomainConnection> connection(
        new DomainConnection(_config.getSocketPath(), _config.getMagic()));
    // Captured in place of `this`: a raw client pointer could dangle by the time the job runs.
    RefPtr<Holder> holder = _holder;
    auto body = [holder, connection, resource, method,
                 exchange](const RefPtr<ResponsePromise>& promise) {
        {
            // The inner block bounds how long the client is held. `held` is released at its
            // closing brace, before the exchange, so a slow server reply does not hold up the
            // client's destructor.
            RefPtr<Holder::ResourceWrapper> held = holder->getResource();
            LocalDomainClient* client = held->get();
            if (client == nullptr) {
                promise->reject(kClientShutDown);
                return;
            }
            LDConnectionWrapper attempt(connection, resource, method);
            if (!client->_connect(attempt)) {
                connection->shutdown();
                promise->reject(kConnectionNotMade);
                return;
            }
        }
        // The client may be destroyed from here on: nothing below uses it.
        try {
            exchange(*connection, promise);
            connection->shutdown();
        } catch (const DomainConnectionException& error) {
            connection->shutdown();
            // A non-zero code is the server's status, for example 404: the promise then resolves
            // with status 404 and Succeeded gives false. Code 0 means there is no status to pass
            // on, so the promise is rejected with the text. Other exception types leave this
            // lambda and are turned into a rejection by executeJob.
            if (error.getCode() != 0) {
                promise->resolve(
                    RefPtr<DomainResponse>(new DomainResponse(error.getCode(), 0, std::string())));
            } else {
                promise->reject(error.what());
            }
        }
    };

    RefPtr<ResponsePromise> promise = ResponsePromise::Create();
    RefPtr<Job> job(new DomainRequestJob(promise, body));
    if (!JobManager::getInstance().submitJob(job, _config.getPoolName(), _config.getStrandName(),
                                             0)) {
        promise->reject(kRequestNotRun);
    }
    return promise;
}

bool LocalDomainClient::Succeeded(const RefPtr<ResponsePromise>& promise) {
    // The state is tested first, so getResult is reached only when a result is already there.
    if (!promise || !promise->resolved() || promise->rejected() || promise->pending()) {
        return false;
    }
    const RefPtr<DomainResponse>& response = promise->getResult();
    return response && response->status == 0;
}

// Ends in one of three ways: connected to an accepted server, connected to the wrong user, or the
// callback declines to go on. Without a callback there is a single attempt. A callback returning
// `attempt < 2` allows three connects, numbered 0, 1 and 2. The loop adds no delay, so any pause
// between attempts has to come from the callback.
bool LocalDomainClient::_connect(LDConnectionWrapper& wrapper) {
    for (int attempt = 0;; ++attempt) {
        try {
            wrapper.connection->connect();
            if (!serverIsExpectedUser(wrapper.connection->policy().nativeHandle(),
                                      _config.getServerUid())) {
                wrapper.connection->shutdown();
                return false;  // another user's server: no retry, nothing sent
            }
            return true;
        } catch (const DomainConnectionException&) {
            const ConnectRetryCallback& retry = _config.getConnectRetryCallback();
            if (!retry || !retry(this, attempt, wrapper.resource, wrapper.method)) {
                return false;
            }
        }
    }
}

}  // namespace ZT
