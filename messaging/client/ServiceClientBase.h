#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/TesselConnection.h"
#include "messaging/client/Analytics.h"
#include "messaging/client/FailableResponse.h"
#include "model/QVErrorResponse.h"

namespace Plenora {

// The hooks of the client's feature sets. The analytics requests call neither.
struct ClientOptions {
    using TextHook =
        std::function<void(const std::string&, const std::string&, const std::string&)>;

    // Writes "Error: [Plenora: <second>]: <third>" to standard error; opens the third text as
    // an address with the desktop's default handler.
    ClientOptions();

    TextHook onPrintError;
    TextHook onHandleAppUrl;
    std::string appUrlScheme = "qvapp://";
};

// Lets another thread end the requests of a client that wait on a silent service: the socket
// of the request under way is shut down, and later requests fail without connecting.
class RequestAbort {
  public:
    void abort();
    bool aborted() const;

  private:
    friend class ServiceClientBase;
    // False, with nothing kept, once aborted. The socket stays open until detach.
    bool attach(int socket);
    void detach();

    mutable std::mutex _mutex;
    int _socket = -1;
    bool _aborted = false;
};

// The client of the service's "/qvo/v1" resources: the feature sets are its bases, and every
// request works on a copy of it (the options and a second handle to the same connection) on
// the thread that calls it. No request throws; every failure is a FailableResponse error.
class ServiceClientBase : public Analytics {
  public:
    static constexpr const char* kNotAvailableOverview =
        "Connection refused or Plenora service is unvailable.";
    static constexpr const char* kNotAvailableIdentifier = "service.notavailable";
    static constexpr const char* kNotAvailableDomain = "service";
    static constexpr const char* kAbortedOverview = "The request was abandoned.";

    // A connection to the service socket, with no socket until the first request.
    explicit ServiceClientBase(ClientOptions&& options = ClientOptions());
    ServiceClientBase(const ServiceClientBase&) = default;
    ServiceClientBase& operator=(const ServiceClientBase&) = default;

    const ClientOptions& options() const { return _options; }

    // Connects; on failure drops this copy's handle and answers "service" /
    // "service.notavailable" with the connection's text as "details".
    FailableResponse<TesselConnection*> getConnection();
    // The error record carried in the reply body of a failure, or one made from the failure's
    // text and the raw body when the body is no complete error record.
    static QVErrorResponse getErrorResponse(const TesselConnectionException& error);
    // USER, or "" when it is unset.
    static std::string getMachineUser();

    // Requests of this client (and its copies) can be abandoned through `abort`.
    void setAbort(std::shared_ptr<RequestAbort> abort) { _abort = std::move(abort); }

  private:
    friend class Analytics;

    // Sends `payload` to `resource` with UPDATE and answers the reply text; "" when none came.
    // Throws TesselConnectionException and what the connection throws.
    std::string sendUpdate(TesselConnection& connection, const std::string& resource,
                           const KXSerializable& payload);

    ClientOptions _options;
    std::shared_ptr<TesselConnection> _connection;
    std::shared_ptr<RequestAbort> _abort;
};

}  // namespace Plenora
