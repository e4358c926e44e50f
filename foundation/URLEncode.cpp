/*
 * Offers Url::encode in a form that returns the encoded string.
 */
#include "foundation/URLEncode.h"

#include "foundation/Url.h"

namespace ZTL {

std::string URLEncode(const std::string& text) {
    std::string out;
    ZT::Url::encode(text, out);
    return out;
}

}  // namespace ZTL
