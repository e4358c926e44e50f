/*
 * Connects to the service, sends update requests and turns connection failures into error records.
 * A request first obtains the connection through getConnection and then passes it to sendUpdate,
 * which registers the open socket with the RequestAbort, if one is set, for as long as the
 * exchange lasts. Another thread can then call abort to shut that socket down. Copies of a client
 * share both the connection and the abort object through shared pointers.
 */
#include "messaging/client/ServiceClientBase.h"

#include <sys/socket.h>

#include <cstdlib>
#include <iostream>

#include "foundation/DesktopWorkspace.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/AnalyticsRecordsJson.h"

namespace Plenora {

ClientOptions::ClientOptions()
    : onPrintError([](const std::string&, const std::string& area, const std::string& message) {
          std::cerr << "Error: [Plenora: " << area << "]: " << message << std::endl;
      }),
      onHandleAppUrl([](const std::string&, const std::string&, const std::string& url) {
          ZT::DesktopWorkspace::OpenUri(url);
      }) {}

// The flag is never reset, so an abort also stops later requests. Shutting down under the mutex
// keeps detach from running in between, so the descriptor is still the registered one.
void RequestAbort::abort() {
    std::lock_guard<std::mutex> lock(_mutex);
    _aborted = true;
    if (_socket >= 0) {
        // Wakes the request's wait at once; its owner still closes the descriptor.
        ::shutdown(_socket, SHUT_RDWR);
    }
}

bool RequestAbort::aborted() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _aborted;
}

// Testing the flag and storing the socket under one lock leaves no gap: an abort either came
// earlier and is seen here, or comes later and finds the socket.
bool RequestAbort::attach(int socket) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_aborted) {
        return false;
    }
    _socket = socket;
    return true;
}

void RequestAbort::detach() {
    std::lock_guard<std::mutex> lock(_mutex);
    _socket = -1;
}

ServiceClientBase::ServiceClientBase(ClientOptions&& options)
    : _options(std::move(options)),
      _connection(std::make_shared<TesselConnection>(ZT::ServiceSocketPath())) {}

FailableResponse<TesselConnection*> ServiceClientBase::getConnection() {
    QVErrorResponse error;
    if (_abort && _abort->aborted()) {
        // Drops this copy's handle only; other copies keep the shared connection alive.
        _connection.reset();
        error.overview = kAbortedOverview;
    } else if (_connection) {
        try {
            _connection->connect();
            return make_valid_response(_connection.get());
        } catch (const std::exception& failure) {
            _connection.reset();
            error.overview = kNotAvailableOverview;
            error.details = failure.what();
        }
    }
    error.identifier = kNotAvailableIdentifier;
    error.errorDomain = kNotAvailableDomain;
    return FailableResponse<TesselConnection*>(error);
}

QVErrorResponse ServiceClientBase::getErrorResponse(const TesselConnectionException& error) {
    const std::string& body = error.getDetail();
    picojson::value json;
    if (picojson::parse(json, body).empty()) {
        // Read into a record of its own, so that a partial read cannot leak into the fallback.
        QVErrorResponse carried;
        if (ReadStrict(json, carried)) {
            return carried;
        }
    }
    QVErrorResponse fallback;
    fallback.errorDomain = QVErrorResponse::kDefaultDomain;
    fallback.overview = error.what();
    fallback.details = body;
    return fallback;
}

std::string ServiceClientBase::getMachineUser() {
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::string ServiceClientBase::sendUpdate(TesselConnection& connection, const std::string& resource,
                                          const KXSerializable& payload) {
    // The destructor unregisters the socket even when send throws; otherwise a later abort could
    // shut down a descriptor number that has since been reused. The pointer is set only after
    // attach succeeds.
    struct Detach {
        RequestAbort* abort;
        ~Detach() {
            if (abort != nullptr) {
                abort->detach();
            }
        }
    } detach{nullptr};
    if (_abort) {
        if (!_abort->attach(connection.transport().nativeHandle())) {
            throw TesselConnectionException(TesselConnectionException::kConnect, kAbortedOverview);
        }
        detach.abort = _abort.get();
    }
    const std::unique_ptr<TesselCommandResponse> reply =
        connection.send(TesselCommand(resource), payload, kx_action_update, nullptr, false);
    return reply ? reply->getText() : std::string();
}

}  // namespace Plenora
