/*
 * Stores window frames by reading the whole JSON file into a map, changing one entry and replacing
 * the file. load, save and remove go through read, which opens and checks the file and hands its
 * text to Parse; save and remove then give the map to write, which puts Write's text into a
 * temporary file and renames it over the old one. Nothing is cached between calls, so each call
 * works on the file as it finds it.
 */
#include "sorrel/window/SxWindowFrames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/AppPreferences.h"
#include "foundation/AppResources.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace SX_2_3 {

namespace {

constexpr const char* kFramesLogComponent = "SxWindow";
constexpr mode_t kFileMode = 0600;

void warn(const std::string& text) {
    ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent(kFramesLogComponent),
              ZT::kLogWarning, text);
}

// Reads one required whole number within the two limits, both included; out changes only on
// success.
bool readMember(const json::Object& object, const char* name, int32_t limitLow, int32_t limitHigh,
                int32_t& out) {
    int value = 0;
    if (!GetJsonType<json::Number>(name, value, object)) {
        return false;
    }
    // Whole numbers only: a fraction is not a pixel position.
    double exact = 0;
    GetJsonType<json::Number>(name, exact, object);
    // No int equals 10.5 or 1e12, so a fraction or a number beyond int fails this comparison
    // whatever the first read left in value.
    if (exact != static_cast<double>(value) || value < limitLow || value > limitHigh) {
        return false;
    }
    out = value;
    return true;
}

// Reads to the end of the file, retrying when a signal interrupts. The limit is checked after each
// chunk, so a file that grows while being read is caught too: 65536 bytes pass, one more fails.
bool readAll(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        text.append(buffer, static_cast<size_t>(count));
        if (text.size() > SxWindowFrames::kMaxFileBytes) {
            return false;
        }
    }
}

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    // write may take fewer bytes than offered, so each round continues after the last byte taken.
    // A count of zero is a failure, or the loop could spin forever.
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

SxWindowFrames::SxWindowFrames(const std::string& path) : _path(path) {}

std::string SxWindowFrames::DefaultPath() {
    RefPtr<ZT::AppStrings> strings = ZT::AppResources::getInstance()->getAppStrings();
    std::string folder;
    if (!strings || !ZT::AppPreferences::GetPrefsFolder(*strings, false, folder)) {
        // read and write both refuse an empty path, so without a preference folder nothing is
        // loaded or saved.
        return std::string();
    }
    return ZT::FileActionHelper::AppendPathComponent(folder, kFileName);
}

// Keep these limits equal to those in Parse: a single frame outside them, such as one of width 0,
// would make Parse reject the whole file and lose the other windows' frames.
bool SxWindowFrames::IsValid(const SxWindowFrame& frame) {
    return frame.x >= -kMaxCoordinate && frame.x <= kMaxCoordinate && frame.y >= -kMaxCoordinate &&
           frame.y <= kMaxCoordinate && frame.width > 0 && frame.width <= kMaxSide &&
           frame.height > 0 && frame.height <= kMaxSide;
}

bool SxWindowFrames::Parse(const std::string& text, std::map<std::string, SxWindowFrame>& frames) {
    if (text.size() > kMaxFileBytes) {
        return false;
    }
    json::Object root;
    // Anything the reader throws becomes a plain false, so callers need no handler.
    try {
        json::Reader::Read(root, text);
    } catch (...) {
        return false;
    }
    if (root.Size() > kMaxFrames) {
        return false;
    }
    // Filled aside and swapped in at the end, because a bad entry may turn up after several good
    // ones.
    std::map<std::string, SxWindowFrame> parsed;
    for (auto member = root.Begin(); member != root.End(); ++member) {
        json::Object entry;
        SxWindowFrame frame;
        if (member->name.empty() || member->name.size() > kMaxNameBytes ||
            !GetJsonType<json::Object>(entry, member->element) ||
            !readMember(entry, "x", -kMaxCoordinate, kMaxCoordinate, frame.x) ||
            !readMember(entry, "y", -kMaxCoordinate, kMaxCoordinate, frame.y) ||
            !readMember(entry, "width", 1, kMaxSide, frame.width) ||
            !readMember(entry, "height", 1, kMaxSide, frame.height)) {
            return false;
        }
        parsed[member->name] = frame;
    }
    frames.swap(parsed);
    return true;
}

std::string SxWindowFrames::Write(const std::map<std::string, SxWindowFrame>& frames) {
    json::Object root;
    for (const auto& entry : frames) {
        json::Object frame;
        frame["x"] = json::Number(entry.second.x);
        frame["y"] = json::Number(entry.second.y);
        frame["width"] = json::Number(entry.second.width);
        frame["height"] = json::Number(entry.second.height);
        root[entry.first] = frame;
    }
    return json::Writer::ToString(root);
}

bool SxWindowFrames::read(std::map<std::string, SxWindowFrame>& frames, bool logDamage) {
    frames.clear();
    if (_path.empty()) {
        return false;
    }
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs this process starts.
    const int fd = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno == ENOENT;
    }
    struct stat info = {};
    std::string text;
    // Checked on the open descriptor, so the answer is about the very file being read. A directory
    // also opens for reading and is turned away here.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool readOk = regular && readAll(fd, text);
    ::close(fd);
    if (!readOk || !Parse(text, frames)) {
        if (logDamage) {
            warn("Ignoring the damaged window frames file " + _path);
        }
        frames.clear();
        return false;
    }
    return true;
}

bool SxWindowFrames::write(const std::map<std::string, SxWindowFrame>& frames) {
    std::string folder;
    if (_path.empty() || !ZT::FileActionHelper::GetParentFolderPath(_path, folder)) {
        return false;
    }
    // The result is not looked at: without the folder, mkstemp fails and write answers false.
    ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
    // Replaced whole: a crash leaves the old file or the new one, never half of one.
    std::string temporary = _path + ".XXXXXX";
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // writes the chosen name over the X characters in place, so temporary then holds the real
    // path.
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        return false;
    }
    // The data is flushed before the rename; otherwise a power loss could leave the final name on
    // a file whose contents never reached the disk.
    const bool written =
        ::fchmod(fd, kFileMode) == 0 && writeAll(fd, Write(frames)) && ::fsync(fd) == 0;
    // Closed on its own line so that the descriptor is released even when writing failed.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), _path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool SxWindowFrames::load(const std::string& name, SxWindowFrame& frame) {
    std::map<std::string, SxWindowFrame> frames;
    // The result is not needed: a failed read leaves the map empty, and the lookup then finds
    // nothing.
    read(frames, true);
    const auto found = frames.find(name);
    if (found == frames.end()) {
        return false;
    }
    frame = found->second;
    return true;
}

bool SxWindowFrames::save(const std::string& name, const SxWindowFrame& frame) {
    if (name.empty() || name.size() > kMaxNameBytes || !IsValid(frame)) {
        return false;
    }
    std::map<std::string, SxWindowFrame> frames;
    read(frames, false);
    // With 256 names stored, a known name can still be updated, but a 257th would make Parse
    // reject the file.
    if (frames.count(name) == 0 && frames.size() >= kMaxFrames) {
        return false;
    }
    frames[name] = frame;
    return write(frames);
}

bool SxWindowFrames::remove(const std::string& name) {
    std::map<std::string, SxWindowFrame> frames;
    if (!read(frames, false)) {
        // A damaged file holds nothing worth keeping.
        return _path.empty() ? false : write(frames);
    }
    // A name that was not stored counts as removed, and the file is not rewritten.
    if (frames.erase(name) == 0) {
        return true;
    }
    return write(frames);
}

}  // namespace SX_2_3
