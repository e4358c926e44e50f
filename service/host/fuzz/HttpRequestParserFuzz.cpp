// Raw bytes as an HTTP connection receives them, fed whole and in the pieces a socket might
// deliver: the parser never crashes, never lets a body past its limit, never takes a transport
// header from the wire, and only a complete request yields a request.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "foundation/StringUtils.h"
#include "service/host/HttpRequestParser.h"
#include "service/host/HttpServerRequest.h"

namespace {

constexpr size_t kLimit = 64;

void check(ZT::HttpRequestParser& parser) {
    RefPtr<ZT::HttpServerRequest> request = parser.takeRequest();
    if (parser.getState() != ZT::HttpRequestParser::State::kComplete) {
        if (request) {
            std::abort();
        }
        return;
    }
    if (!request || request->getContent().size() > kLimit) {
        std::abort();
    }
    for (const auto& header : request->getHeaders()) {
        if (ZT::LowerAscii(header.first).compare(0, 3, "zt.") == 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    {
        ZT::HttpRequestParser parser(kLimit);
        parser.feed(bytes, size);
        check(parser);
    }
    // The same bytes in pieces whose sizes come from the first byte.
    if (size > 1) {
        const size_t piece = 1 + data[0] % 13;
        ZT::HttpRequestParser parser(kLimit);
        for (size_t at = 1; at < size; at += piece) {
            parser.feed(bytes + at, std::min(piece, size - at));
        }
        check(parser);
    }
    return 0;
}
