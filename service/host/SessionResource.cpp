/*
 * Answers a POST that asks for a signed session. The handler reads the client's description, draws
 * a random key and IV, puts them into a record under a fresh session id and signs the record's
 * JSON text. The SessionController then admits the session, and only after that does the reply
 * carry text and signature, so a client is not handed a session the table refused. The signing key
 * is loaded once, in the constructor, and shared by requests under its own mutex.
 */
#include "service/host/SessionResource.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/host/SessionController.h"
#include "service/host/SessionKey.h"

namespace ZT {

namespace {

LoggingComponent* sessionResourceLog() {
    return Logger::getSharedInstance()->getLoggingComponent("session");
}

// Sizes the string before the source runs, so it holds count bytes even after a failure and the
// caller can still wipe it from its first byte.
bool randomBytes(const SessionResource::RandomSource& source, std::string& bytes, size_t count) {
    bytes.assign(count, '\0');
    return source(reinterpret_cast<unsigned char*>(&bytes[0]), count);
}

}  // namespace

SessionResource::SessionResource(const SessionServerInfo& server)
    : _server(server), _random([](unsigned char* bytes, size_t count) {
          return RAND_bytes(bytes, static_cast<int>(count)) == 1;
      }) {
    // Creating the controller here installs its cipher lookup before a request can be granted a
    // session.
    SessionController::getInstance();
    std::string keyText;
    std::string error;
    if (LoadSessionKeyText(keyText, error)) {
        _signingKey.assign(keyText.c_str(), keyText.size(), true);
        WipeString(keyText);
    }  // else the controller has logged why; every session request then answers
       // 400
}

int16_t SessionResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    try {
        auto clientInfo = std::make_unique<TesselAuthClientInfo>();
        if (!clientInfo->initWithJsonObject(content)) {
            throw std::runtime_error("bad payload");
        }
        SessionController& controller = SessionController::getInstance();
        std::string key;
        std::string iv;
        // The IV is not drawn when the key fails. The wipe below covers both cases: a key that was
        // partly filled, and a complete one whose IV could not be had.
        if (!randomBytes(_random, key, TesselAuthSessionEx::kKeyBytes) ||
            !randomBytes(_random, iv, TesselAuthSessionEx::kIvBytes)) {
            OPENSSL_cleanse(&key[0], key.size());
            logTo(sessionResourceLog(), kLogError, "Session: no random key");
            return kInternalError;
        }
        auto record = std::make_unique<TesselAuthSessionEx>(
            controller.drawSessionId(), _server.httpPort, _server.wsPort, _server.serverVersion,
            _server.buildStamp, key, iv);
        OPENSSL_cleanse(&key[0], key.size());
        OPENSSL_cleanse(&iv[0], iv.size());
        // Written once, while record still owns the object that is moved into the session below.
        // The signature covers exactly this text and the same string goes out as "msg"; a client
        // checking the signature needs identical bytes.
        const std::string message = record->toJson();
        const RequestPeer peer(*request);
        // Peers without credentials all get the owner -1, so together they count as one user
        // against the limit per user.
        RefPtr<TesselSession> session(new TesselSession(
            std::move(clientInfo), std::move(record), TaskClock::current()->nowSeconds(),
            peer.isKnown() ? static_cast<int64_t>(peer.getUid()) : TesselSession::kUnknownOwner));
        if (request->getMessageWriter().isNull()) {
            return kBadRequest;
        }
        // The lock spans the whole use of the pointer from c_str(), up to wipePlain(), so one
        // request cannot wipe the key text while another is still signing with it.
        std::unique_ptr<char[]> signature;
        {
            ScopedLock lock(_keyMutex);
            const char* keyText = _signingKey.c_str();
            if (keyText != nullptr) {
                signature = signWithPrivateKey(keyText, message.c_str());
            }
            _signingKey.wipePlain();
        }
        // A session whose reply cannot be signed is never stored: no client could
        // use it.
        controller.purgeExpired();
        if (!signature) {
            return kBadRequest;
        }
        switch (controller.admitSession(session)) {
            case SessionController::AddOutcome::kAdded:
                break;
            case SessionController::AddOutcome::kFull: {
                PeerLogThrottle::getInstance().log(
                    sessionResourceLog(), kLogWarning, peer,
                    "Session table full (max:" + std::to_string(SessionController::kMaxSessions) +
                        "); new session refused");
                SerializableJsonObject refusal;
                refusal.int32("status", kSessionsFull).string("message", kSessionsFullMessage);
                // Answered here, so that the status reaches the client as it stands.
                request->getMessageWriter()->setError(kSessionsFull);
                request->getMessageWriter()->addToMessage(refusal);
                return 0;
            }
            // Reached for kInvalid, for example when another request has stored the same id since
            // drawSessionId() picked it.
            default:
                return kBadRequest;
        }
        SerializableJsonObject reply;
        reply.string("signature", signature.get()).string("msg", message);
        request->respond(reply);
        return 0;
    } catch (const std::exception&) {
        PeerLogThrottle::getInstance().log(sessionResourceLog(), kLogError, RequestPeer(*request),
                                           "Session: bad payload");
        return kBadRequest;
    }
}

}  // namespace ZT
