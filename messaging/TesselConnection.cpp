#include "messaging/TesselConnection.h"

namespace tessel_detail {

void appendEnvelope(std::string& out, const TesselCommand& command, const KXSerializable& payload,
                    int32_t action) {
    // The members in name order, as the envelope object would write them, without first
    // building that object from a copy of the payload.
    out += "{\"actionType\":";
    // An integer: written as the number writer writes one below 2^53, without a fraction.
    out += std::to_string(action);
    const size_t beforeContent = out.size();
    out += ",\"content\":";
    if (!payload.appendJson(out)) {
        out.resize(beforeContent);
    }
    out += ",\"resource\":";
    picojson::append_string(out, command.getText());
    out += '}';
}

std::string buildEnvelope(const TesselCommand& command, const KXSerializable& payload,
                          int32_t action) {
    std::string envelope;
    appendEnvelope(envelope, command, payload, action);
    return envelope;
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
