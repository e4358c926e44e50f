/*
 * Derives one fixed-length identifier for the machine from four texts. Each text is hashed on its
 * own, an equal tail of each digest is joined in list order, and the result is hex-encoded. A text
 * that cannot be read counts as empty and is still hashed, so the length and the places of the
 * other parts stay the same.
 */
#include "service/host/HardwareIdentifier.h"

#include <openssl/evp.h>

#include "foundation/Hex.h"
#include "foundation/MachineIDs.h"

namespace ZT {

namespace {

constexpr size_t kSha256Bytes = 32;

std::string readOrEmpty(const std::function<std::string()>& source) {
    if (!source) {
        return std::string();
    }
    try {
        return source();
    } catch (...) {
        return std::string();
    }
}

}  // namespace

HardwareIdentifierSources HardwareIdentifierSources::system() {
    HardwareIdentifierSources sources;
    sources.macAddress = [] { return MachineIDs::GetFirstMACAddress(':', false); };
    sources.motherBoardSerial = [] { return MachineIDs::GetMotherBoardSerialNumber(); };
    sources.memoryBoardSerial = [] { return MachineIDs::GetRAMSerialNumber(); };
    sources.hardwareUUID = [] { return MachineIDs::GetHardwareUUID(); };
    return sources;
}

bool Sha256Digest(const void* data, size_t length, std::vector<unsigned char>& digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    if (EVP_Digest(data, length, bytes, &written, EVP_sha256(), nullptr) != 1) {
        return false;
    }
    digest.assign(bytes, bytes + written);
    return true;
}

bool ComposeIdentifierBytes(const std::vector<std::string>& identifiers, size_t targetLength,
                            std::vector<unsigned char>& out) {
    const size_t count = identifiers.size();
    // Each text must get the same whole number of bytes. For 48 bytes, 4 texts give 12 each; 5
    // texts would leave a remainder of 3 and are refused. The zero test comes first because the
    // division needs it.
    if (count == 0 || targetLength < count || targetLength % count != 0) {
        return false;
    }
    const size_t share = targetLength / count;
    if (share > kSha256Bytes) {
        return false;
    }
    std::vector<unsigned char> composed;
    composed.reserve(targetLength);
    for (const std::string& text : identifiers) {
        std::vector<unsigned char> digest;
        if (!Sha256Digest(text.data(), text.size(), digest) || digest.size() != kSha256Bytes) {
            return false;
        }
        // With a share of 12, this takes bytes 20 to 31 of the 32-byte digest.
        composed.insert(composed.end(), digest.end() - static_cast<ptrdiff_t>(share), digest.end());
    }
    // Handed over after the loop, so a digest failing midway leaves the caller's bytes alone.
    out = std::move(composed);
    return true;
}

bool ComposeHardwareIdentifier(std::string& out, const HardwareIdentifierSources& sources) {
    // The order is part of the result: swapping two entries moves their 12-byte parts and gives
    // the same machine a different identifier.
    const std::vector<std::string> identifiers = {
        readOrEmpty(sources.macAddress), readOrEmpty(sources.motherBoardSerial),
        readOrEmpty(sources.memoryBoardSerial), readOrEmpty(sources.hardwareUUID)};
    std::vector<unsigned char> bytes;
    if (!ComposeIdentifierBytes(identifiers, kHardwareIdentifierBytes, bytes)) {
        return false;
    }
    out = HexEncode(bytes.data(), bytes.size());
    return true;
}

std::string LongToString(int64_t value) {
    return std::to_string(value);
}

}  // namespace ZT
