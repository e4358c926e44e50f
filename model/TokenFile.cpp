// The token file of ZTL::Utils: per token key, identifiers with a time-stamped value each.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/PlatformLocations.h"
#include "foundation/json/picojson.h"
#include "model/DateTime.h"
#include "model/FileUtils.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

const char* const kTokenFileFolder = "/Tarnby";
const char* const kTokenFileName = "/.ztltokens";
// Serialises savers of all processes; the token file itself is replaced by rename, so a lock on
// it would not hold across the replacement.
const char* const kLockFileSuffix = ".lock";
// Readable by every user, writable by its owner only.
const mode_t kTokenFileMode = 0644;

// Holds an exclusive flock on the lock file beside the token file for its lifetime.
class SaveLock {
  public:
    explicit SaveLock(const std::string& path) {
        fd_ =
            ::open((path + kLockFileSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kTokenFileMode);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~SaveLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Writes the text to a new file in the same folder and renames it over path.
bool replaceFile(const std::string& path, const std::string& text) {
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(&tmpl[0]);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, kTokenFileMode) == 0;
    size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            written += static_cast<size_t>(n);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
    }
    return ok;
}

}  // namespace

std::string Utils::TokenFilePath() {
    std::string shared;
    ZT::PlatformLocations::getSharedDir(shared);
    return shared + kTokenFileFolder + kTokenFileName;
}

bool Utils::SaveToken(const std::string& tokenKey, const std::string& value, int64_t identifier,
                      int32_t maxAgeSeconds) {
    const std::string entryName = std::to_string(static_cast<long>(identifier));
    const int64_t now = DateTime().GetRawGMTime();
    const std::string path = TokenFilePath();

    SaveLock lock(path);
    if (!lock.held()) {
        return false;  // the folder is missing or not writable
    }

    std::string text;
    picojson::value doc;
    if (FileUtils::ReadTextFile(path, text) != 0 || !picojson::parse(doc, text).empty()) {
        doc = picojson::value(picojson::object());
    }
    picojson::object& root = doc.get<picojson::object>();
    picojson::object kept;
    const auto it = root.find(tokenKey);
    if (it != root.end() && !it->second.is<picojson::null>()) {
        for (const auto& entry : it->second.get<picojson::object>()) {
            DateTime stamp(false);
            // A time stamp that does not read counts as infinitely old.
            if (ParseISO8601String(entry.second.get<std::string>(), stamp) &&
                now - stamp.GetRawGMTime() < maxAgeSeconds) {
                kept[entry.first] = entry.second;
            }
        }
    }
    kept[entryName] = picojson::value(value);
    root[tokenKey] = picojson::value(kept);
    return replaceFile(path, doc.serialize() + "\n");
}

bool Utils::ReadToken(const std::string& tokenKey, std::string& output, int64_t identifier) {
    const std::string entryName = std::to_string(static_cast<long>(identifier));
    std::string text;
    picojson::value doc;
    if (FileUtils::ReadTextFile(TokenFilePath(), text) != 0 ||
        !picojson::parse(doc, text).empty()) {
        return false;
    }
    const picojson::object& root = doc.get<picojson::object>();
    const auto key = root.find(tokenKey);
    if (key == root.end() || key->second.is<picojson::null>()) {
        return false;
    }
    const picojson::object& entries = key->second.get<picojson::object>();
    const auto entry = entries.find(entryName);
    if (entry == entries.end() || entry->second.is<picojson::null>()) {
        return false;
    }
    const std::string& value = entry->second.get<std::string>();
    if (value.empty()) {
        return false;
    }
    output = value;
    return true;
}

}  // namespace ZTL
