/*
 * Turns a request into the JSON text and the binary header that _DomainConnection::send joins into
 * one frame; the envelope is built first, since its size and kind go into the header.
 */
#include "messaging/DomainConnection.h"

#include <cstring>
#include <sstream>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace ZT {
namespace domain_detail {

std::string buildEnvelope(const std::string& resource, const std::string& body, int32_t action,
                          uint8_t& kind) {
    json::Object envelope;
    envelope["resource"] = json::String(resource);
    envelope["actionType"] = json::Number(action);
    json::Object content;
    bool isObject = true;
    try {
        // Parsing doubles as the test: a json::Exception selects the payload branch, and whatever
        // content holds by then goes unused.
        json::Reader::Read(content, body);
    } catch (const json::Exception&) {
        isObject = false;
    }
    if (isObject) {
        envelope["content"] = content;
        kind = kIpcKindPlain;
    } else {
        envelope["payload"] = json::String(body);
        kind = kIpcKindTextPayload;
    }
    std::ostringstream out;
    json::Writer::Write(envelope, out);
    return out.str();
}

kx_ipc_hdr_s makeHeader(uint32_t magic, uint8_t kind, uint64_t bodyLength) {
    kx_ipc_hdr_s header = MakeIpcHeader(kind, 0, bodyLength);
    // Copies magic in host byte order; the length is the field's, so preamble must not outgrow
    // magic's four bytes.
    std::memcpy(header.preamble, &magic, sizeof(header.preamble));
    return header;
}

}  // namespace domain_detail
}  // namespace ZT
