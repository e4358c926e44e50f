// Arbitrary text read as the saved window frames file: reading never throws, every frame it keeps
// is within the limits, and writing what it kept reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "sorrel/window/SxWindowFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using SX_2_3::SxWindowFrame;
    using SX_2_3::SxWindowFrames;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, SxWindowFrame> frames;
    if (!SxWindowFrames::Parse(text, frames)) {
        if (!frames.empty()) {
            std::abort();
        }
        return 0;
    }
    if (frames.size() > SxWindowFrames::kMaxFrames) {
        std::abort();
    }
    for (const auto& entry : frames) {
        if (entry.first.empty() || !SxWindowFrames::IsValid(entry.second)) {
            std::abort();
        }
    }
    std::map<std::string, SxWindowFrame> again;
    if (!SxWindowFrames::Parse(SxWindowFrames::Write(frames), again) || again != frames) {
        std::abort();
    }
    return 0;
}
