// URL texts from outside (requests, actions, links): parsing, decoding and the file-path
// conversion must never crash or read outside the text.
#include "foundation/Url.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Getter results are discarded, so those calls only have to return normally; the one value
// compared is the encode and decode round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZT::Url url(text);
    std::string out;
    url.getSchema(out);
    url.getHost(out);
    url.getPath(out);
    url.getQueryString(out);
    url.getFragment(out);
    url.getPort();
    url.getDecodedPath(out);
    url.getResourcePath();
    std::vector<std::string> components;
    url.getPathComponents(components, true);
    std::map<std::string, std::string> params;
    url.getQueryParams(params, true);
    url.getFilePathEx(out);
    url.isFileUrl();

    std::string encoded;
    ZT::Url::encode(text, encoded);
    std::string decoded;
    ZT::Url::decode(encoded, decoded);
    // Must hold for any bytes, embedded zeros and "%" included; the trap turns a mismatch into a
    // crash the fuzzer reports.
    if (decoded != text) {
        __builtin_trap();
    }
    // Raw input also reaches malformed escapes, such as a trailing "%"; there is no expected
    // result to compare.
    ZT::Url::decode(text, decoded);
    try {
        // A UrlException counts as a valid refusal of the path; any other exception type escapes
        // and ends the run.
        ZT::Url::CreateFromFilePath(text).getFilePathEx(out);
    } catch (const ZT::UrlException&) {
    }
    return 0;
}
