// The JSON readers of the session request and of the handshake's client session, from arbitrary
// bytes: reading never crashes, and a session read back from its own JSON form is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/json/Elements.h"
#include "service/host/TesselAuthSessionEx.h"
#include "service/host/TesselClientSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZT::TesselAuthClientInfo clientInfo;
    clientInfo.initWithJson(input);

    ZT::TesselClientSession session;
    if (session.initWithJson(input)) {
        json::Object written;
        if (!session.populateJsonObject(written)) {
            std::abort();
        }
        ZT::TesselClientSession again;
        if (!again.initWithJsonObject(written) || again.sessionCookie != session.sessionCookie ||
            again.username != session.username ||
            again.clientInfo.application != session.clientInfo.application) {
            std::abort();
        }
    }
    return 0;
}
