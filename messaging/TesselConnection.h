#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/Base64.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/DomainSocketTesselConnectionPolicy.h"
#include "messaging/KXSerializable.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/TesselCommand.h"
#include "messaging/TesselConnectionException.h"

// The actions of the request envelope; the same numbers as the server's actions.
enum _kx_command_action_type_enum : int32_t {
    kx_action_delete = 0,
    kx_action_get = 1,
    kx_action_post = 3,
    kx_action_update = 4,
};

namespace tessel_detail {
// The envelope {"actionType", "content", "resource"} as compact text; "content" only when the
// payload has something to send.
std::string buildEnvelope(const TesselCommand& command, const KXSerializable& payload,
                          int32_t action);
// The same text appended to `out`.
void appendEnvelope(std::string& out, const TesselCommand& command, const KXSerializable& payload,
                    int32_t action);
// Adds the readable reply body to a failure raised while the reply was read.
TesselConnectionException withDetail(const TesselConnectionException& error,
                                     const std::string& replyText,
                                     const TesselAuthSession* session);
}  // namespace tessel_detail

// One request to a local server over a fresh connection: connect, send one frame, read the one
// reply. Used by one thread at a time; every failure is a TesselConnectionException.
template <class TransportPolicy, class EncryptionPolicy>
class _TesselConnection {
  public:
    // Room made for a frame before its text is written: a usual request fits, so its buffer is
    // not regrown a step at a time.
    static constexpr size_t kFrameReserve = 512;

    explicit _TesselConnection(const std::string& socketPath) : _transport(socketPath) {}
    ~_TesselConnection() {
        if (_initialized) {
            _transport.shutdown();
        }
    }
    _TesselConnection(const _TesselConnection&) = delete;
    _TesselConnection& operator=(const _TesselConnection&) = delete;

    // A later call opens a fresh socket.
    bool connect() {
        if (_hasConnected) {
            if (!_initialized) {
                return false;
            }
            _transport.shutdown();
            _initialized = false;
        }
        _transport.init();
        _initialized = true;
        _transport.connect();
        _hasConnected = true;
        return true;
    }

    std::unique_ptr<TesselCommandResponse> send(const TesselCommand& command,
                                                const KXSerializable& payload, int32_t action,
                                                const TesselAuthSession* session, bool encrypt) {
        // The frame is put together in one buffer, its header written last, once the length of
        // the body is known. Header and body leave in one write, so the server reads the whole
        // frame at once instead of waking up again for the body.
        std::string frame;
        frame.reserve(kFrameReserve);
        frame.assign(sizeof(kx_ipc_hdr_s), '\0');
        uint8_t kind = ZT::kIpcKindPlain;
        if (session != nullptr && encrypt) {
            const std::string envelope = tessel_detail::buildEnvelope(command, payload, action);
            std::string cipher;
            if (!EncryptionPolicy::encrypt(*session, envelope, cipher)) {
                throw TesselConnectionException(TesselConnectionException::kWrite,
                                                "Encryption failed");
            }
            kx_append64(frame, cipher);
            kind = ZT::kIpcKindEncrypted;
        } else {
            tessel_detail::appendEnvelope(frame, command, payload, action);
        }
        const kx_ipc_hdr_s header =
            ZT::MakeIpcHeader(kind, session != nullptr ? session->getConnectionId() : 0,
                              frame.size() - sizeof(kx_ipc_hdr_s));
        std::memcpy(&frame[0], &header, sizeof(header));
        writeFrame(frame, header);
        return std::make_unique<TesselCommandResponse>(receiveReply(session));
    }

    // The halves of send, for a caller that writes one frame to several connections before it
    // reads any of their replies. `frame` is the whole frame that `header` begins.
    void writeFrame(const std::string& frame, const kx_ipc_hdr_s& header) {
        if (_transport.send(frame.data(), frame.size(), true, &header) < sizeof(header)) {
            throw TesselConnectionException(TesselConnectionException::kWrite, "Preamble not sent");
        }
    }
    // The reply's text, decrypted with the session when it came encrypted.
    std::string receiveReply(const TesselAuthSession* session) {
        std::string reply;
        try {
            uint8_t replyKind = 0;
            _transport.receive(reply, replyKind);
            if (replyKind == ZT::kIpcKindEncrypted) {
                std::string plain;
                if (session == nullptr ||
                    !EncryptionPolicy::decrypt(*session, kx_decode64(reply), plain)) {
                    throw TesselConnectionException(TesselConnectionException::kRead,
                                                    "Decryption failed");
                }
                reply.swap(plain);
            }
        } catch (const TesselConnectionException& error) {
            throw tessel_detail::withDetail(error, reply, session);
        }
        return reply;
    }

    TransportPolicy& transport() { return _transport; }

  private:
    TransportPolicy _transport;
    bool _initialized = false;
    bool _hasConnected = false;
};

using TesselConnection =
    _TesselConnection<DomainSocketTesselConnectionPolicy<1024>, AESEncryption_v1_0>;
