/*
 * Collects entry descriptions in call order and turns them into an archive only when it is
 * written. Compression, CRC and sizes are worked out here and handed to minizip in raw mode, which
 * lets a header state something other than the content. Names that hold NUL need a second pass
 * over the finished file, since minizip takes C strings. Both the in-memory form and the package
 * writer go through the same write step, so they give the same kind of archive.
 */
#include "testing/ZipBuilder.h"

#include <minizip/zip.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ZT {
namespace test {

namespace {

// The zip "version made by" field: the high byte 3 names Unix as the host system, the low byte 20
// stands for version 2.0 of the format. Readers look at the host to decide whether the upper half
// of the external attributes is a Unix mode.
constexpr unsigned long kMadeByUnix = (3u << 8) | 20;
constexpr unsigned long kMadeByFat = 20;

// Raw deflate (no zlib header), as zip entries hold it.
std::string deflateRaw(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib leave out its header and trailer.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after the init. With that
    // much room, a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string unixTimeExtra(time_t mtime) {
    const uint32_t t = static_cast<uint32_t>(mtime);
    // The letters "UT", a little-endian length of 5, then a flag byte of 1 saying that only the
    // modification time follows. The time goes low byte first: 1600000000 is 0x5F5E1000 and
    // becomes 00 10 5E 5F.
    std::string extra = {0x55, 0x54, 5, 0, 1};
    for (int i = 0; i < 4; ++i) {
        extra.push_back(static_cast<char>((t >> (8 * i)) & 0xff));
    }
    return extra;
}

// The name with each NUL replaced by a byte that no test name uses.
std::string standIn(std::string name) {
    std::replace(name.begin(), name.end(), '\0', '\x1f');
    return name;
}

}  // namespace

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data, uint32_t mode) {
    ZipEntrySpec entry;
    entry.name = name;
    entry.data = data;
    entry.unixMode = mode;
    return add(entry);
}

ZipBuilder& ZipBuilder::folder(const std::string& name, uint32_t mode) {
    ZipEntrySpec entry;
    entry.name = name;
    entry.unixMode = mode;
    // Stored, because even empty data deflates to a few bytes, and a folder should have no
    // content. The name is used as given; no trailing "/" is added.
    entry.deflate = false;
    return add(entry);
}

ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
    ZipEntrySpec entry;
    entry.name = name;
    entry.data = target;
    // Symbolic link type (0120000) with full permissions; the link's target is the entry's data.
    entry.unixMode = 0120777;
    entry.deflate = false;
    return add(entry);
}

ZipBuilder& ZipBuilder::add(const ZipEntrySpec& entry) {
    _entries.push_back(entry);
    return *this;
}

ZipBuilder& ZipBuilder::zip64(bool on) {
    _zip64 = on;
    return *this;
}

bool ZipBuilder::write(const std::string& path) const {
    zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (archive == nullptr) {
        return false;
    }
    bool ok = true;
    for (const auto& entry : _entries) {
        zip_fileinfo info{};
        std::tm local{};
        // Zip's DOS time fields hold local time in steps of two seconds, so they vary with the
        // time zone; the extra field does not. minizip counts months from 0 as tm does, but wants
        // the full year.
        localtime_r(&entry.mtime, &local);
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4 and gives 0x81A40000.
        info.external_fa = static_cast<uLong>(entry.unixMode) << 16;
        const std::string extra = entry.unixTime ? unixTimeExtra(entry.mtime) : std::string();
        const std::string payload = entry.deflate ? deflateRaw(entry.data) : entry.data;
        // The CRC covers the uncompressed data. As 0 means "compute it", a stated CRC of 0 cannot
        // be asked for.
        const uLong crc = entry.statedCrc != 0
                              ? entry.statedCrc
                              : crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                      static_cast<uInt>(entry.data.size()));
        // The marker is the largest value rather than 0, so that a header can state a size of 0.
        const uint64_t size =
            entry.statedSize == ZipEntrySpec::kTrueSize ? entry.data.size() : entry.statedSize;
        // Raw mode: the builder compresses, and the headers say whatever it is told.
        ok = ok && zipOpenNewFileInZip4_64(
                       archive, standIn(entry.name).c_str(), &info, extra.data(),
                       static_cast<uInt>(extra.size()), extra.data(),
                       static_cast<uInt>(extra.size()), nullptr, entry.deflate ? Z_DEFLATED : 0,
                       Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                       entry.unixMode != 0 ? kMadeByUnix : kMadeByFat, 0, _zip64 ? 1 : 0) == ZIP_OK;
        ok = ok && (payload.empty() ||
                    zipWriteInFileInZip(archive, payload.data(),
                                        static_cast<unsigned>(payload.size())) == ZIP_OK);
        ok = ok && zipCloseFileInZipRaw64(archive, size, crc) == ZIP_OK;
    }
    // zipClose comes first in the condition so that it runs even after an entry failed, and the
    // archive handle is released.
    ok = zipClose(archive, nullptr) == ZIP_OK && ok;
    return ok && patchNulNames(path);
}

// minizip takes names as C strings: names holding NUL were written with a stand-in byte, which
// is now put back in every header.
bool ZipBuilder::patchNulNames(const std::string& path) const {
    std::string image;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        image = out.str();
    }
    bool patched = false;
    for (const auto& entry : _entries) {
        if (entry.name.find('\0') == std::string::npos) {
            continue;
        }
        const std::string written = standIn(entry.name);
        for (size_t at = image.find(written); at != std::string::npos;
             at = image.find(written, at + written.size())) {
            // Equal lengths keep every offset in the archive valid. The loop goes on to later
            // matches because a name stands in both the local header and the central directory.
            image.replace(at, written.size(), entry.name);
            patched = true;
        }
    }
    if (patched) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
    }
    return true;
}

std::string ZipBuilder::bytes() const {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr ? base : "/tmp") + "/zipbuilder-XXXXXX";
    // mkstemp fills in the X's in place and creates the file; write() then opens it again by name.
    const int fd = ::mkstemp(&path[0]);
    if (fd < 0) {
        return std::string();
    }
    ::close(fd);
    std::string result;
    if (write(path)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        result = out.str();
    }
    ::unlink(path.c_str());
    return result;
}

bool WritePackage(const std::string& path, const std::string& manifestText,
                  const std::map<std::string, std::string>& entries) {
    // "out/pkg.v2.zip" gives the stem "pkg.v2": only the last extension goes. A path without "/"
    // is taken whole, since npos + 1 is 0.
    std::string stem = path.substr(path.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    ZipBuilder builder;
    builder.file(stem + "_ztmanifest.xml", manifestText);
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        // Any text mapped to a folder name is ignored.
        if (!name.empty() && name.back() == '/') {
            builder.folder(name);
        } else {
            const bool script = name.size() > 3 && name.compare(name.size() - 3, 3, ".sh") == 0;
            builder.file(name, entry.second, script ? 0100755 : 0100644);
        }
    }
    return builder.write(path);
}

}  // namespace test
}  // namespace ZT
