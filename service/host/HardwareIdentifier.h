#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ZT {

// Bytes of the composite identifier: the service always asks for this many.
constexpr size_t kHardwareIdentifierBytes = 48;

// The four machine identifiers, in the order they are composed. A source that throws counts as
// the empty text. Tests replace them; the defaults read ZT::MachineIDs.
struct HardwareIdentifierSources {
    std::function<std::string()> macAddress;         // first MAC, ':' separated, lower case
    std::function<std::string()> motherBoardSerial;  // serial, else UUID
    std::function<std::string()> memoryBoardSerial;
    std::function<std::string()> hardwareUUID;

    static HardwareIdentifierSources system();
};

// The SHA-256 digest of the bytes; false when the digest cannot be computed.
bool Sha256Digest(const void* data, size_t length, std::vector<unsigned char>& digest);

// The last L/N bytes of the SHA-256 digest of each of the N texts, in list order. Fails for an
// empty list, when N does not divide L (or L < N), or when L/N exceeds the 32 digest bytes;
// `out` is then unchanged.
bool ComposeIdentifierBytes(const std::vector<std::string>& identifiers, size_t targetLength,
                            std::vector<unsigned char>& out);

// The 96 lower-case hex characters that describe this computer; false (and `out` unchanged)
// when a digest fails.
bool ComposeHardwareIdentifier(std::string& out, const HardwareIdentifierSources& sources =
                                                     HardwareIdentifierSources::system());

// Decimal text, "-" for negative values (the smallest 64-bit value included).
std::string LongToString(int64_t value);

}  // namespace ZT
