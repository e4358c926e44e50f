#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZT {
class LoggingComponent;
}

// One upload of analytics lines to the collector: an HTTP POST to its base URL + "/telem" whose
// body is a 14-byte header followed by the payload, compressed with gzip in mode 1.
//
// The header, byte by byte:
//   0      'M' for the production collector, 'D' for the development one.
//   1      'Z' when the body is gzip-compressed (mode 1), 'X' when it is sent as it is.
//   2..9   the time token: two 32-bit values S and P. P is the current time in seconds as a
//          64-bit count with its eight bytes reversed, of which the low 32 bits are kept. S is P
//          written as eight lower-case hexadecimal digits (most significant first), each digit d
//          replaced by kTokenTable[d], read back as hexadecimal. Header byte 2 + i holds byte
//          kTokenLayout[i].index of kTokenLayout[i].value (S or P), index 0 being the most
//          significant byte.
//   10..13 the CRC-32 (zlib's, initial value 0) of the body that follows the header, as sent:
//          header byte 10 + i holds CRC byte kCrcLayout[i], index 0 being the most significant.
class DataUpload {
  public:
    struct TokenByte {
        char value;     // 'S' or 'P'
        uint8_t index;  // 0: most significant byte
    };

    static constexpr const char* kTelemetryPath = "/telem";
    static constexpr size_t kHeaderSize = 14;
    static constexpr int32_t kModeGzip = 1;
    static constexpr char kProductionLetter = 'M';
    static constexpr char kDevelopmentLetter = 'D';
    static constexpr char kGzipLetter = 'Z';
    static constexpr char kPlainLetter = 'X';
    static constexpr char kTokenTable[17] = "b4e9170fc62ad358";
    static constexpr TokenByte kTokenLayout[8] = {{'P', 2}, {'S', 0}, {'P', 0}, {'S', 3},
                                                  {'S', 1}, {'P', 3}, {'P', 1}, {'S', 2}};
    static constexpr uint8_t kCrcLayout[4] = {1, 3, 0, 2};

    // gzip: level 9, a 32 KiB window with the gzip wrapper, memory level 8; output in steps of
    // this size.
    static constexpr int kCompressionLevel = 9;
    static constexpr int kGzipWindowBits = 31;
    static constexpr int kMemoryLevel = 8;
    static constexpr size_t kCompressChunkSize = 131072;

    DataUpload();
    virtual ~DataUpload();

    // Sends the body and waits for the answer: true only for a status from 200 to 299. False
    // without a request for an empty body, a failed compression, or a collector URL that is
    // neither https nor plain http to a loopback address.
    bool send();
    // Compresses the body into `compressed`; false when zlib fails.
    bool compressBody();
    // The 14 header bytes for the body as it will be sent, at the given time.
    static std::string makeHeader(bool production, int32_t mode, const std::string& body,
                                  int64_t nowSeconds);
    // P and S of the time token (see above).
    static uint32_t timeTokenP(int64_t nowSeconds);
    static uint32_t timeTokenS(uint32_t p);

    bool production = false;
    // zlib's level; anything zlib refuses makes the compression (and so the upload) fail.
    int compressionLevel = kCompressionLevel;
    std::string body;
    std::vector<uint8_t> compressed;
    int32_t mode = 0;

  private:
    ZT::LoggingComponent* _logger;
};
