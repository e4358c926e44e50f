// Arbitrary handshake content: the handler answers 0, 400 or 401 and never throws; a session is
// registered only for content that carries the valid token.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "service/host/TesselHandshakeHandler.h"

namespace {

// Stands in for the host behind the handler with fixed answers, so the outcome of a run depends on
// the fuzzed content. The count of registrations is what the fuzz body compares with the returned
// status.
class Services : public ZT::TesselHandshakeHandler::Services {
  public:
    std::string registerClientSession(const json::Object&,
                                      const ZT::TesselHandshakeHandler::Peer&) override {
        ++registered;
        return "00000000-0000-4000-8000-000000000000";
    }
    uint16_t getHttpPort() override { return 4495; }
    uint16_t getWebSocketPort() override { return 0; }
    std::string getDatabaseVersion() override { return "7"; }
    std::string getAppVersion() override { return "2024.0.0"; }
    uint32_t getBuildStamp() override { return 0xE3C5AAE5; }
    void populateWebConfig(json::Object&) override {}
    int registered = 0;
};

// Discards whatever the handler writes, since only the status and the registration count are
// checked. The using declaration keeps the base's other addToMessage overloads visible, which the
// override below would otherwise hide.
class Writer : public ZT::MessageWriter {
  public:
    using MessageWriter::addToMessage;
    void setError(ZT::EServerError) override {}
    void addToMessage(const std::string&) override {}
    bool isValid() override { return true; }
    void closeMessage() override {}
    void getChannelAttributes(ZT::ResponderChannelAttribs&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Handler and services live across inputs, so the count keeps growing and each run must
    // compare it with its own starting value.
    static auto services = std::make_shared<Services>();
    static RefPtr<ZT::TesselHandshakeHandler> handler(new ZT::TesselHandshakeHandler(services));
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
        ZT::Url::CreateFromAbsoluteURL("ds://localhost/tessel/v1/handshake"),
        ZT::eServerRequestPost, std::string(reinterpret_cast<const char*>(data), size)));
    request->setHeader("zt.peer.uid", "0");
    request->setHeader("zt.peer.pid", "1");
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(new Writer()));
    const int before = services->registered;
    const int16_t status = handler->handlePostRequest(request);
    if (status != 0 && status != 400 && status != 401) {
        __builtin_trap();
    }
    // Checks both directions. With 3 sessions before, status 0 must leave exactly 4, and 400 or
    // 401 must not leave 4.
    if ((status == 0) != (services->registered == before + 1)) {
        __builtin_trap();
    }
    return 0;
}
