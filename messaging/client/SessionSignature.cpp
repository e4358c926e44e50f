#include "messaging/client/SessionSignature.h"

#include <cstring>

#include "foundation/Base64.h"
#include "foundation/RsaSignature.h"

namespace ZTL {

bool VerifySessionSignature(const std::string& message, const std::string& signatureBase64,
                            const std::string& publicKeyBase64) {
    // The signed bytes end at the first NUL, as a C text would.
    const size_t length = strnlen(message.data(), message.size());
    return ZT::VerifyRsaSha256(ZT::Base64::decode(publicKeyBase64), message.data(), length,
                               ZT::Base64::decode(signatureBase64));
}

}  // namespace ZTL
