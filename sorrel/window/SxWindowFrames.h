#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace SX_2_3 {

// A window's saved place: the top-left corner in screen coordinates and the content size.
struct SxWindowFrame {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const SxWindowFrame& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// The frames of named windows, kept in one JSON file {"<name>": {"x", "y", "width", "height"}}
// that is replaced whole on every change. The file is outside input: one that is too large,
// does not parse or holds a frame out of range counts as damaged; it is ignored with one WRN
// line, and the next save starts it afresh.
class SxWindowFrames {
  public:
    static constexpr const char* kFileName = "window-frames.json";
    static constexpr size_t kMaxFileBytes = 64 * 1024;
    static constexpr size_t kMaxFrames = 256;
    static constexpr size_t kMaxNameBytes = 256;
    static constexpr int32_t kMaxCoordinate = 1 << 20;  // either sign
    static constexpr int32_t kMaxSide = 1 << 16;

    explicit SxWindowFrames(const std::string& path);

    // "<user preference folder>/<brand>/<application>/window-frames.json", from the program's
    // identity strings; empty when it has none.
    static std::string DefaultPath();

    // False when nothing is saved under the name or the file is damaged.
    bool load(const std::string& name, SxWindowFrame& frame);
    // When the file already holds kMaxFrames other names, the new one is not kept.
    bool save(const std::string& name, const SxWindowFrame& frame);
    bool remove(const std::string& name);

    // The frames in the text; false, with `frames` untouched, when the text is damaged.
    static bool Parse(const std::string& text, std::map<std::string, SxWindowFrame>& frames);
    static std::string Write(const std::map<std::string, SxWindowFrame>& frames);
    static bool IsValid(const SxWindowFrame& frame);

    const std::string& getPath() const { return _path; }

  private:
    // A missing file reads as empty; a damaged one reads as empty, answering false, and is
    // logged when asked (a load; a save replaces it anyway).
    bool read(std::map<std::string, SxWindowFrame>& frames, bool logDamage);
    bool write(const std::map<std::string, SxWindowFrame>& frames);

    std::string _path;
};

}  // namespace SX_2_3
