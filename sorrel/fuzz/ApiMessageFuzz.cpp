// Arbitrary text read as a bridge message and as a fast-lane entry: reading never throws, and
// whatever a message accepted writes itself and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxFastLane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    SX_2_3::SxFastLane::Entry entry;
    if (entry.initWithJson(text)) {
        SX_2_3::SxFastLane::Entry again;
        if (!again.initWithJson(entry.toJson()) || again.ownerId != entry.ownerId ||
            again.written != entry.written || again.complete != entry.complete ||
            again.mimeType != entry.mimeType) {
            std::abort();
        }
    }

    SX_2_3::SxApiMessage message;
    if (!message.initWithJson(text)) {
        return 0;
    }
    std::string written;
    try {
        written = message.toJson();
    } catch (const std::runtime_error&) {
        return 0;  // a number that is not finite cannot be written
    }
    SX_2_3::SxApiMessage again;
    if (!again.initWithJson(written) || again.getPath() != message.getPath() ||
        again.getMethod() != message.getMethod() || again.getTag() != message.getTag() ||
        again.getConsumer() != message.getConsumer() ||
        again.getErrorCode() != message.getErrorCode() ||
        again.getMessageWriterId() != message.getMessageWriterId() ||
        again.getMimeType() != message.getMimeType() ||
        again.hasFastLaneData() != message.hasFastLaneData()) {
        std::abort();
    }
    return 0;
}
