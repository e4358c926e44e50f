#include "messaging/TesselConnection.h"

namespace tessel_detail {

std::string buildEnvelope(const TesselCommand& command, const KXSerializable& payload,
                          int32_t action) {
    _JSON_BUILDER_KX envelope;
    envelope.string("resource", command.getText()).int32("actionType", action);
    envelope.object("content", payload);
    return envelope.toJson();
}

TesselConnectionException withDetail(const TesselConnectionException& error,
                                     const std::string& replyText,
                                     const TesselAuthSession* session) {
    TesselConnectionException copy = error;
    if (replyText.empty()) {
        return copy;
    }
    if (session == nullptr) {
        copy.setDetail(replyText);
        return copy;
    }
    std::string plain;
    if (AESEncryption_v1_0::decrypt(*session, kx_decode64(replyText), plain)) {
        copy.setDetail(plain);
    }
    return copy;
}

}  // namespace tessel_detail
