#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainConnectionException.h"
#include "messaging/DomainResponse.h"
#include "messaging/DomainSocketDomainConnectionPolicy.h"

namespace ZT {

enum _zt_server_request_methods : int32_t;

namespace domain_detail {
// The request envelope {"resource", "actionType", "content"} as text; a body that is not a JSON
// object travels as the string "payload" instead of "content". `kind` is the frame kind that
// says which of the two it is.
std::string buildEnvelope(const std::string& resource, const std::string& body, int32_t action,
                          uint8_t& kind);
// The 24-byte request header with the given preamble.
kx_ipc_hdr_s makeHeader(uint32_t magic, uint8_t kind, uint64_t bodyLength);
}  // namespace domain_detail

// One request to a local server: connect, send one frame, read the one reply. Used by one
// thread at a time; every failure is a DomainConnectionException.
template <class Policy>
class _DomainConnection {
  public:
    _DomainConnection(const std::string& socketPath, uint32_t magic) : _policy(socketPath, magic) {}
    virtual ~_DomainConnection() { shutdown(); }
    _DomainConnection(const _DomainConnection&) = delete;
    _DomainConnection& operator=(const _DomainConnection&) = delete;

    // Every call connects a fresh socket: a retry after a failed connect does not reuse the
    // socket that failed.
    void connect() {
        shutdown();
        _policy.init();
        _initialized = true;
        _policy.connect();
        _connected = true;
    }

    RefPtr<DomainResponse> send(const std::string& resource, const std::string& body,
                                _zt_server_request_methods method) {
        uint8_t kind = 0;
        const std::string envelope =
            domain_detail::buildEnvelope(resource, body, static_cast<int32_t>(method), kind);
        const kx_ipc_hdr_s header =
            domain_detail::makeHeader(_policy.getMagic(), kind, envelope.size());
        RefPtr<DomainResponse> response(new DomainResponse());
        try {
            // Header and body in one write: the server then reads the frame in one wake-up.
            std::string frame(reinterpret_cast<const char*>(&header), sizeof(header));
            frame += envelope;
            if (_policy.send(frame.data(), frame.size()) < sizeof(header)) {
                throw DomainConnectionException(DomainConnectionException::kWrite,
                                                "Preamble not sent");
            }
            _policy.receive(response->content, response->kind);
        } catch (const DomainConnectionException& error) {
            DomainConnectionException copy = error;
            if (!response->content.empty()) {
                copy.setDetail(response->content);
            }
            throw copy;
        }
        return response;
    }

    void shutdown() {
        if (_initialized) {
            _policy.shutdown();
        }
        _initialized = false;
        _connected = false;
    }

    bool isInitialized() const { return _initialized; }
    bool isConnected() const { return _connected; }
    Policy& policy() { return _policy; }

  private:
    Policy _policy;
    bool _initialized = false;
    bool _connected = false;
};

using DomainConnectionPolicy = DomainSocketDomainConnectionPolicy<1024>;
using DomainConnection = _DomainConnection<DomainConnectionPolicy>;

}  // namespace ZT
