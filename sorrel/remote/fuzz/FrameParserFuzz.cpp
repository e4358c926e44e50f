// An arbitrary byte stream cut into channel frames, read in arbitrary pieces: the pieces never
// change what is delivered, the stream breaks at most once and then stays broken, and the parser
// never holds more than one frame and one read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sorrel/remote/SxChannelFrameParser.h"

namespace {

constexpr uint64_t kFuzzMaxFrameBytes = 1 << 16;
constexpr size_t kMaxPiece = 97;

struct Outcome {
    std::vector<std::pair<int, std::string>> frames;
    bool broken = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    uint32_t state = data[0] * 256u + data[1] + 1;
    const char* stream = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    const auto collect = [](Outcome& outcome) {
        return [&outcome](int type, const char* payload, size_t bytes) {
            outcome.frames.emplace_back(type, std::string(payload, bytes));
        };
    };

    Outcome whole;
    SX_2_3::SxChannelFrameParser wholeParser(kFuzzMaxFrameBytes);
    whole.broken = !wholeParser.feed(stream, length, collect(whole));

    Outcome pieces;
    SX_2_3::SxChannelFrameParser parser(kFuzzMaxFrameBytes);
    size_t offset = 0;
    while (offset < length) {
        state = state * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(1 + (state >> 16) % kMaxPiece, length - offset);
        // Reads land in space asked for up front, as the receiver reads into it.
        char* space = parser.appendSpace(piece + 7);
        for (size_t i = 0; i < piece; ++i) {
            space[i] = stream[offset + i];
        }
        const bool ok = parser.commit(piece, collect(pieces));
        if (pieces.broken && ok) {
            std::abort();  // a broken stream never mends
        }
        pieces.broken = pieces.broken || !ok;
        if (parser.buffered() > kFuzzMaxFrameBytes + SX_2_3::SxChannelFrameParser::kMaxHeaderBytes) {
            std::abort();
        }
        offset += piece;
    }
    if (pieces.frames != whole.frames || pieces.broken != whole.broken) {
        std::abort();
    }
    return 0;
}
