/*
 * Builds one upload and waits for its answer. send() rejects an empty body or a refused URL,
 * compresses the body in mode 1, then joins header and body and judges the reply by its status.
 * The header's checksum covers the bytes as sent, so compression has to come before makeHeader.
 * After a gzip send, `body` holds the compressed bytes and has to be filled again before another
 * send.
 */
#include "service/analytics/DataUpload.h"

#include <cstring>
#include <iostream>

#include <zlib.h>

#include "foundation/InterfaceStore.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/TaskClock.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpRequestRules.h"
#include "messaging/IHttpRequest.h"
#include "service/analytics/AnalyticsSettings.h"

// Before C++17, a static constexpr array that is indexed at run time also needs this definition
// outside the class, or linking fails.
constexpr char DataUpload::kTokenTable[17];
constexpr DataUpload::TokenByte DataUpload::kTokenLayout[8];
constexpr uint8_t DataUpload::kCrcLayout[4];

namespace {

const char* const kLogComponent = "DataUpload";

// Index 0 shifts by 24 bits and index 3 by none; the cast drops the higher bytes. For 0x11223344
// and index 1 the shift is 16, which leaves 0x1122 and so 0x22. The index must stay within 0 to 3.
uint8_t byteOf(uint32_t value, uint8_t index) {
    return static_cast<uint8_t>(value >> (8 * (3 - index)));
}

}  // namespace

DataUpload::DataUpload()
    : _logger(ZT::Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {}

DataUpload::~DataUpload() = default;

// The low half of the reversed count comes from its upper four bytes. 1700000000 is
// 0x000000006553F100, reversed 0x00F1536500000000, so P is 0; the same holds for each time from 0
// to below 2^32.
uint32_t DataUpload::timeTokenP(int64_t nowSeconds) {
    return static_cast<uint32_t>(__builtin_bswap64(static_cast<uint64_t>(nowSeconds)));
}

// Works from the top digit down and shifts each replaced digit in from the right, so digits keep
// their places. For p = 0 each digit becomes 'b', which gives 0xBBBBBBBB.
uint32_t DataUpload::timeTokenS(uint32_t p) {
    uint32_t s = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const char symbol = kTokenTable[(p >> shift) & 0xF];
        // Reads the symbol back as a digit: 'b' gives 11. This relies on the table holding only
        // 0-9 and lower-case a-f.
        const uint32_t digit = symbol <= '9' ? symbol - '0' : symbol - 'a' + 10;
        s = (s << 4) | digit;
    }
    return s;
}

std::string DataUpload::makeHeader(bool production, int32_t mode, const std::string& body,
                                   int64_t nowSeconds) {
    std::string header(kHeaderSize, '\0');
    header[0] = production ? kProductionLetter : kDevelopmentLetter;
    header[1] = mode == kModeGzip ? kGzipLetter : kPlainLetter;
    const uint32_t p = timeTokenP(nowSeconds);
    const uint32_t s = timeTokenS(p);
    // The first layout entry is {'P', 2}, so header byte 2 takes bits 8 to 15 of P.
    for (size_t i = 0; i < 8; ++i) {
        const TokenByte& at = kTokenLayout[i];
        header[2 + i] = static_cast<char>(byteOf(at.value == 'S' ? s : p, at.index));
    }
    // zlib's crc32 takes a 32-bit length: feed larger bodies in pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    // An empty body skips the loop and leaves the CRC at its starting value, 0.
    for (size_t offset = 0; offset < body.size();) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(body.size() - offset, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data() + offset), piece);
        offset += piece;
    }
    for (size_t i = 0; i < 4; ++i) {
        // With the layout {1, 3, 0, 2}, a CRC of 0x11223344 is written as 22 44 11 33.
        header[10 + i] = static_cast<char>(byteOf(static_cast<uint32_t>(crc), kCrcLayout[i]));
    }
    return header;
}

bool DataUpload::compressBody() {
    compressed.clear();
    z_stream stream;
    // Null allocator fields make zlib use its own allocation functions, and avail_in = 0 makes the
    // first pass of the loop load input.
    std::memset(&stream, 0, sizeof(stream));
    if (deflateInit2(&stream, compressionLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        ZT::logTo(_logger, ZT::kLogError, "could not start the compression of an upload");
        return false;
    }
    std::vector<uint8_t> chunk(kCompressChunkSize);
    size_t offset = 0;
    int rc = Z_OK;
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
        // zlib counts input in 32 bits: hand it over in pieces.
        if (stream.avail_in == 0 && offset < body.size()) {
            const size_t piece = std::min<size_t>(body.size() - offset, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + offset));
            stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        // `offset` counts bytes handed over, not bytes consumed, so the pass that loads the last
        // piece already asks for Z_FINISH. zlib requires Z_FINISH to be repeated until the stream
        // ends, and it is, because `offset` no longer changes.
        const int flush = offset < body.size() ? Z_NO_FLUSH : Z_FINISH;
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        rc = deflate(&stream, flush);
        if (rc == Z_BUF_ERROR && stream.avail_out == chunk.size()) {
            break;  // no progress possible
        }
        // Only the filled part of the chunk is kept: with 131000 of 131072 bytes still free, 72
        // are appended.
        compressed.insert(compressed.end(), chunk.data(),
                          chunk.data() + (chunk.size() - stream.avail_out));
    }
    // Releases zlib's state on success and failure alike; `rc` still holds the result of the last
    // deflate call.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        ZT::logTo(_logger, ZT::kLogError,
                  "compression of an upload failed with " + std::to_string(rc));
        compressed.clear();
        return false;
    }
    return true;
}

bool DataUpload::send() {
    if (body.empty()) {
        return false;
    }
    const ZT::AnalyticsSettings settings = ZT::AnalyticsSettings::get();
    const std::string url =
        (production ? settings.productionCollectorUrl : settings.developmentCollectorUrl) +
        kTelemetryPath;
    const std::string refusal = ZT::HttpRequestRules::checkUrl(url);
    if (!refusal.empty()) {
        ZT::logTo(_logger, ZT::kLogError, "analytics collector refused: " + refusal);
        return false;
    }
    ZT::HttpRequestParams params(url);
    params.setMethod("post");

    if (mode == kModeGzip) {
        if (!compressBody()) {
            return false;
        }
        std::cout << "DataUpload::send(), uncompressed data size: " << body.size()
                  << ", compressed data size: " << compressed.size() << std::endl;
        // From here on `body` is what goes over the wire, so the checksum and the appended bytes
        // come from the same data.
        body.assign(compressed.begin(), compressed.end());
    }
    params.body = makeHeader(production, mode, body, ZT::TaskClock::current()->nowSeconds());
    params.body += body;

    RefPtr<ZT::Promise<ZT::HttpResponse>> reply =
        ZT::GetInterface<ZT::IHttpRequest>().Query(params);
    // Blocks the calling thread until the promise settles. The result is read only when it
    // resolved; a failed request returns false before that.
    reply->wait();
    if (!reply->resolved()) {
        return false;
    }
    const int64_t status = reply->getResult().statusCode;
    return status >= 200 && status <= 299;
}
