#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The header of every frame on the local sockets, little-endian, followed directly by the body.
struct kx_ipc_hdr_s {
    char preamble[4];       // "AAAA"
    uint8_t kind;           // one of ZT::IpcKind
    uint8_t reserved;       // no meaning; replies repeat the request's byte
    uint16_t status;        // 0 in requests; the reply status in replies
    uint64_t connectionId;  // the session of an encrypted request; 0 without one
    uint64_t bodyLength;    // body bytes after the header
};
static_assert(sizeof(kx_ipc_hdr_s) == 24, "the header is 24 bytes on the wire");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the header is copied as it lies in memory");

namespace ZT {

enum IpcKind : uint8_t {
    kIpcKindError = 2,
    kIpcKindTextPayload = 3,
    kIpcKindPlain = 4,
    kIpcKindEncrypted = 10,
};

constexpr size_t kIpcHeaderSize = 24;
constexpr size_t kIpcLegacyHeaderSize = 16;
extern const char kIpcPreamble[4];  // "AAAA"
// The current preamble as the little-endian 32-bit value that clients configure.
constexpr uint32_t kIpcPreambleMagic = 0x41414141;
extern const char kIpcLegacyPreamble[4];  // "SXNC"

// A request header of the current form with the given kind, connection id and body length.
kx_ipc_hdr_s MakeIpcHeader(uint8_t kind, uint64_t connectionId, uint64_t bodyLength);

// Puts a frame header together from reads of any size. It only looks at the preamble: what the
// kind means and what is done with the length is the connection's business.
class DSHeaderDecoder {
  public:
    enum HeaderVersion : uint32_t {
        kPreambleIncomplete = 0,
        kUnrecognised = 1,
        kLegacy = 2,
        kCurrent = 3,
    };

    DSHeaderDecoder();
    virtual ~DSHeaderDecoder();

    // Takes the header bytes of one read; `consumed` says how many belonged to the header, the
    // rest of the read is body. Consumes nothing once ready.
    virtual void accept(const uint8_t* bytes, size_t count, size_t& consumed);
    virtual void reset();
    // False until the whole header has arrived; a legacy header reads with connection id 0.
    virtual bool getHeader(kx_ipc_hdr_s& header) const;
    virtual bool ready() const;
    virtual uint32_t getHeaderVersion() const;
    virtual uint32_t _acceptOrGetPreamble(const uint8_t* bytes, size_t count, size_t& consumed);

    // The header bytes that begin a reply in the form of the request: the 24 bytes for "AAAA",
    // the 16-byte legacy form for "SXNC", nothing for any other preamble.
    static std::string CreateReplyBuffer(const kx_ipc_hdr_s& header);

  private:
    uint32_t _headerVersion;
    uint8_t _buffer[kIpcHeaderSize] = {};
    uint64_t _received;
    bool _ready;
};

}  // namespace ZT
