#pragma once

#include <string>

#include "messaging/KXSerializable.h"

class TesselAuthSession;

// What a client tells the service when it asks for a signed session.
class KXAuthClientInfo : public KXSerializable {
  public:
    static constexpr double kClientStatus = 2436919809.0;
    static const char* const kProtocolVersion;  // "1.6"

    // The third text is accepted for callers and not used: the context is always empty.
    KXAuthClientInfo(const std::string& clientName, const std::string& clientVersion,
                     const std::string& unused = std::string());

    bool populateJsonObject(picojson::object& object) const override;

    const std::string& clientName() const { return _clientName; }
    const std::string& clientVersion() const { return _clientVersion; }

  private:
    std::string _clientName;
    std::string _clientVersion;
    std::string _clientContext;
    std::string _protocolVersion;
};

// Opens a signed session on the service socket and checks the service's signature with
// ZTL::SessionPublicKey(). Throws std::runtime_error "TesselAuthSession rx error" when the reply is
// missing, unsigned, wrongly signed or unreadable; transport and status errors arrive as
// TesselConnectionException.
TesselAuthSession CreateTesselAuthSession(const KXAuthClientInfo& clientInfo);
