/*
 * Builds page URLs as plain text, reads the cache-break value back out of a query, and makes
 * random tokens. The functions share no state. The cache-break reader separates three outcomes, no
 * value, a malformed one and a usable key, and fills key only for the last.
 */
#include "sorrel/content/SxPageForms.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "foundation/Url.h"

namespace SX_2_3 {

namespace {

constexpr size_t kMaxCacheBreakDigits = 20;

// True for empty text too, so FindCacheBreak sorts out empty values before it calls this.
bool allDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SxPageForms::WithSxId(const std::string& url, const std::string& sxId) {
    if (sxId.empty()) {
        return url;
    }
    std::string encoded;
    ZT::Url::encode(sxId, encoded);
    return url + (url.find('?') != std::string::npos ? "&" : "?") + "sxId=" + encoded;
}

std::string SxPageForms::LocalContentUrl(const std::string& path) {
    return std::string(kLocalContentBase) + "/content/" + path;
}

std::string SxPageForms::TestContentUrl(const std::string& pageName, bool start) {
    return LocalContentUrl("sx_test_content/test_page/" + pageName) + (start ? "?start=true" : "");
}

SxPageForms::CacheBreak SxPageForms::FindCacheBreak(const std::string& url, std::string& key) {
    key.clear();
    size_t query = url.find('?');
    if (query == std::string::npos) {
        return kNoCacheBreak;
    }
    size_t end = url.find('#', query);
    std::string value;
    bool found = false;
    size_t at = query + 1;
    while (at <= end && at <= url.size()) {
        // The item ends at the next "&", at the "#" or at the end of the text, whichever comes
        // first; a search that finds nothing gives npos, which the minimum discards.
        size_t next = std::min(url.find('&', at), std::min(end, url.size()));
        std::string item = url.substr(at, next - at);
        size_t equals = item.find('=');
        // Without "=", equals is npos and the whole item is the name, with an empty value. A later
        // duplicate overwrites an earlier one: "?cacheBreak=1&cacheBreak=2" gives "2".
        if (item.substr(0, equals) == "cacheBreak") {
            found = true;
            value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        }
        at = next + 1;
    }
    if (!found || value.empty()) {
        return kNoCacheBreak;
    }
    if (value.size() > kMaxCacheBreakDigits || !allDigits(value)) {
        return kBadCacheBreak;
    }
    key = value;
    return kCacheBreakKey;
}

std::string SxPageForms::NewLoadToken() {
    unsigned char bytes[16];
    // RAND_bytes returns 1 on success; otherwise the buffer may hold no random data, so no token
    // is made from it.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        throw std::runtime_error("Could not generate a page load token");
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: 0x3A becomes "3a", and 16 bytes give 32 characters.
        token += digits[b >> 4];
        token += digits[b & 0x0F];
    }
    return token;
}

}  // namespace SX_2_3
