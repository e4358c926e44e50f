// Arbitrary Range header values, read alone and on a writer answering a 1000-byte body: whatever
// the value, the answer is 200 with the whole body, 206 with exactly the bytes its Content-Range
// names, or a 400 or 416 refusal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sorrel/webkit/SxMessageWriterWK.h"
#include "testing/RecordingSchemeTask.h"

namespace {

const std::string& body() {
    static const std::string* bytes = [] {
        auto* made = new std::string(1000, '\0');
        // As 7 is odd, the byte pattern repeats only every 256 bytes, so a slice that starts one
        // byte off differs from the right one. A body of equal bytes would hide such a shift.
        for (size_t i = 0; i < made->size(); ++i) {
            (*made)[i] = static_cast<char>(i * 7);
        }
        return made;
    }();
    return *bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const SX_2_3::SxMessageWriterWK::RequestedRange range =
        SX_2_3::SxMessageWriterWK::ParseRangeHeader(value);
    // The parser is checked on its own first: any range it reports has a first that is not
    // negative, while last is checked for the closed kind only.
    if (range.kind != range.kNone && range.first < 0) {
        std::abort();
    }
    if (range.kind == range.kClosed && range.last < 0) {
        std::abort();
    }

    RefPtr<ZT::test::RecordingSchemeTask> task(
        new ZT::test::RecordingSchemeTask("sxtp://localhost/content/a.bin"));
    task->withHeader("Range", value);
    {
        // The scope drops this function's reference to the writer before the response and body are
        // read from the task.
        RefPtr<SX_2_3::SxMessageWriterWK> writer(new SX_2_3::SxMessageWriterWK(task));
        writer->setMimeType("application/octet-stream");
        writer->addToMessage(body());
    }
    const SX_2_3::SxUrlResponse response = task->response();
    const std::string sent = task->body();
    switch (response.statusCode) {
        case 200:
        case 400:
            // A 400 is held to the same body as a 200; only a 416 has to come without one.
            if (sent != body()) {
                std::abort();
            }
            break;
        case 206: {
            long long first = -1, last = -1, total = -1;
            const std::string contentRange = response.header("Content-Range");
            // Both offsets are inclusive, so "bytes 0-99/1000" must carry 100 bytes, substr(0,
            // 100). The bounds are tested before substr because it throws when first lies beyond
            // the body's end.
            if (std::sscanf(contentRange.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) !=
                    3 ||
                total != 1000 || first < 0 || last < first || last >= total ||
                sent != body().substr(first, last - first + 1) ||
                response.header("Content-Length") != std::to_string(sent.size())) {
                std::abort();
            }
            break;
        }
        case 416:
            if (!sent.empty()) {
                std::abort();
            }
            break;
        default:
            std::abort();
    }
    return 0;
}
