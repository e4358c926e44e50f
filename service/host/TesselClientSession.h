#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "model/ClientSession.h"

namespace ZT {

// The client application of a client session: {"application", "version"}.
class TesselClientInfo : public Serializable, public Deserializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    // Reads the members that are present; each must then be a string.
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new TesselClientInfo(*this); }

    std::string application = "undeclared";
    std::string version;
};

// The service's working form of a client session: the database row and its
// client application, with the JSON form of the handshake.
class TesselClientSession : public ZTL::ClientSession, public Serializable, public Deserializable {
  public:
    TesselClientSession() = default;
    // A new session of the process, with a fresh cookie and start time.
    explicit TesselClientSession(int64_t clientPid) : ZTL::ClientSession(clientPid) {}

    // One string member per key of GetKeys (their GetValue), then "clientInfo".
    bool populateJsonObject(json::Object& object) const override;
    // "client_pid" when it is a number (else 0); the text keys that are present,
    // through SetValue; "clientInfo". False for a member of the wrong type or an
    // invalid date-time; fields read before the error keep their new values.
    // "useracct_id" is not read.
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new TesselClientSession(*this); }

    TesselClientInfo clientInfo;
};

}  // namespace ZT
