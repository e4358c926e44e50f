/*
 * Reads zip archives from a file or a memory block, extracts them below a folder, and writes new
 * ones, with minizip and zlib doing part of the work. For reading, minizip only walks the
 * archive's directory, through callbacks over a shared Source; list() turns it into Entry records.
 * Content then flows through Impl::drain, which checks size and CRC while handing pieces to a
 * sink. Extraction runs all entries through drain and records what it makes, so that undo() can
 * remove it. An archive must be open before an entry is, and one drain uses up the open entry.
 * Writing goes straight to minizip, one entry at a time.
 */
#include "foundation/ZipUtils.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <unordered_map>

#include "foundation/FdIo.h"
#include "foundation/Logger.h"
#include "foundation/RelativePath.h"

namespace ziputils {

namespace {

// Reads of the archive's directory are small and scattered; they are served from one window.
constexpr size_t kReadCacheBytes = 64 * 1024;
// Decompressed data moves in pieces of this size.
constexpr size_t kChunkBytes = 256 * 1024;
// Little-endian in the archive, so this id is stored as the bytes 55 54, which read "UT".
constexpr uint16_t kUnixTimeExtraId = 0x5455;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
// Only the fixed part of each header; the name and the extra field follow it with lengths of their
// own.
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
constexpr unsigned kMethodStored = 0;
constexpr unsigned kMethodDeflated = 8;
constexpr unsigned kMadeByUnix = 3;
// Drops write permission for group and others: 0666 becomes 0644 and 0777 becomes 0755.
constexpr mode_t kPermissionMask = 0755;
constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultFolderMode = 0755;

void logError(const std::string& text) {
    ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("Zip"), ZT::kLogError, text);
}

// Entry names come from outside: keep control characters out of the log.
std::string printable(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // replaced too, spoiling UTF-8 names.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return out;
}

// ---- The archive's bytes, as minizip reads them ----

struct Source {
    int fd = -1;
    // When set, bytes come from this memory and fd is not used. The memory is borrowed, so it must
    // stay valid until the archive is closed.
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    bool failed = false;
    std::vector<unsigned char> cache;
    // The cache holds the archive's bytes from cacheStart up to cacheStart + cacheLength; a length
    // of 0 means nothing is loaded yet.
    uint64_t cacheStart = 0;
    size_t cacheLength = 0;
};

// Loops because pread may return less than asked. The result is short only at the end of the file
// or on an error, and `failed` is written only then, telling the two apart.
size_t preadAll(int fd, void* buffer, size_t size, uint64_t offset, bool& failed) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// minizip passes through the pointer given to unzOpen2_64 as if it were a path. It is the Source
// itself, which becomes the stream that the other callbacks receive.
voidpf ZCALLBACK sourceOpen(voidpf, const void* source, int) {
    return const_cast<void*>(source);
}

// Serves both minizip and Impl::readAt. The count is cut at the end of the archive, so callers
// must compare it with what they asked for.
uLong ZCALLBACK sourceRead(voidpf, voidpf stream, void* buffer, uLong size) {
    Source& s = *static_cast<Source*>(stream);
    if (s.pos >= s.size) {
        return 0;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, s.size - s.pos));
    if (s.data != nullptr) {
        std::memcpy(buffer, s.data + s.pos, n);
    } else if (n >= kReadCacheBytes) {
        n = preadAll(s.fd, buffer, n, s.pos, s.failed);
    } else {
        // The window is reloaded unless it holds the whole range. In a large archive, a 46-byte
        // read at 1000 loads bytes 1000 to 66535; a read at 1046 is then served from memory, while
        // one at 900 loads again.
        if (s.pos < s.cacheStart || s.pos + n > s.cacheStart + s.cacheLength) {
            s.cache.resize(kReadCacheBytes);
            s.cacheStart = s.pos;
            s.cacheLength =
                preadAll(s.fd, s.cache.data(),
                         static_cast<size_t>(std::min<uint64_t>(kReadCacheBytes, s.size - s.pos)),
                         s.pos, s.failed);
            // The file may yield less than its recorded size, for example after being truncated,
            // so only the bytes that really arrived are copied.
            n = std::min(n, s.cacheLength);
        }
        std::memcpy(buffer, s.cache.data() + (s.pos - s.cacheStart), n);
    }
    s.pos += n;
    return static_cast<uLong>(n);
}

// The archive is opened for reading only, so a write reports that no bytes were taken.
uLong ZCALLBACK sourceWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK sourceTell(voidpf, voidpf stream) {
    return static_cast<Source*>(stream)->pos;
}

// A position past the end is accepted here; sourceRead then returns 0 bytes. With pos at 100, an
// offset of 2^64 - 4 from the current position wraps to 96.
long ZCALLBACK sourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Source& s = *static_cast<Source*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = s.pos;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        base = s.size;
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        return -1;
    }
    // minizip moves backwards by adding a wrapped-around offset, as stdio would take it.
    s.pos = base + offset;
    return 0;
}

// Leaves the descriptor open on purpose: it belongs to the Source, and Impl::close closes it after
// minizip is done.
int ZCALLBACK sourceClose(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK sourceError(voidpf, voidpf stream) {
    return static_cast<Source*>(stream)->failed ? 1 : 0;
}

// ---- Entry metadata ----

struct Entry {
    std::string name;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t crc = 0;
    unsigned method = 0;
    bool encrypted = false;
    bool isFolder = false;
    // The Unix mode (type and permission bits), 0 when the archive does not give one.
    uint32_t unixMode = 0;
    time_t mtime = 0;
};

bool endsWithDivider(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The Unix modification time of an "UT" extra field, when the entry carries one.
bool unixTimeFromExtra(const std::vector<unsigned char>& extra, time_t& out) {
    size_t at = 0;
    // Each field is a 2-byte id, a 2-byte size and that many bytes of data. A size that runs past
    // the end stops the search, and the caller falls back to the DOS date.
    while (at + 4 <= extra.size()) {
        const unsigned id = extra[at] | (extra[at + 1] << 8);
        const size_t size = extra[at + 2] | (extra[at + 3] << 8);
        at += 4;
        if (at + size > extra.size()) {
            return false;
        }
        // The data starts with a flag byte whose lowest bit says that a modification time follows,
        // hence at least 1 + 4 bytes.
        if (id == kUnixTimeExtraId && size >= 5 && (extra[at] & 1) != 0) {
            const uint32_t raw = extra[at + 1] | (extra[at + 2] << 8) | (extra[at + 3] << 16) |
                                 (static_cast<uint32_t>(extra[at + 4]) << 24);
            // The time is signed, so going through int32_t keeps dates before 1970: 0xFFFFFFFF
            // becomes -1, one second before the epoch.
            out = static_cast<time_t>(static_cast<int32_t>(raw));
            return true;
        }
        at += size;
    }
    return false;
}

uint32_t le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

uint32_t le32(const unsigned char* p) {
    return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}

uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The 64-bit values of a zip64 extra field, for each 32-bit field of the central header that
// says 0xFFFFFFFF, in their order. (minizip's own reading of them fails on 64-bit Linux.)
bool applyZip64Extra(const std::vector<unsigned char>& extra, Entry& entry) {
    constexpr uint32_t kEscape = 0xFFFFFFFFu;
    // The order is that of the values inside the zip64 field and must not change, since the field
    // carries no tags for them.
    uint64_t* fields[] = {&entry.size, &entry.compressedSize, &entry.localHeaderOffset};
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const unsigned id = le16(&extra[at]);
        const size_t size = le16(&extra[at + 2]);
        at += 4;
        if (at + size > extra.size()) {
            break;
        }
        if (id == kZip64ExtraId) {
            size_t used = 0;
            for (uint64_t* field : fields) {
                // Only escaped values take up room in the field. With an escaped size, a
                // compressed size of 1000 and an escaped offset, the first 8 bytes are the size
                // and the next 8 the offset.
                if (*field != kEscape) {
                    continue;
                }
                if (used + 8 > size) {
                    return false;
                }
                *field = le64(&extra[at + used]);
                used += 8;
            }
            return true;
        }
        at += size;
    }
    // No zip64 field was found. That is fine for ordinary entries, but an escaped value without
    // its 64-bit counterpart leaves the entry unusable.
    for (const uint64_t* field : fields) {
        if (*field == kEscape) {
            return false;
        }
    }
    return true;
}

// DOS dates carry no time zone and are taken as local time; tm_isdst of -1 lets mktime work out
// daylight saving. A date that mktime cannot convert gives 0, the epoch.
time_t dosTime(const tm_unz& date) {
    std::tm t{};
    t.tm_sec = static_cast<int>(date.tm_sec);
    t.tm_min = static_cast<int>(date.tm_min);
    t.tm_hour = static_cast<int>(date.tm_hour);
    t.tm_mday = static_cast<int>(date.tm_mday);
    t.tm_mon = static_cast<int>(date.tm_mon);
    t.tm_year = static_cast<int>(date.tm_year) - 1900;
    t.tm_isdst = -1;
    const time_t result = std::mktime(&t);
    return result == static_cast<time_t>(-1) ? 0 : result;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// ---- unzipper ----

struct unzipper::Impl {
    // Survives close(), so limits that were set once hold for later archives too.
    Limits limits;
    Source source;
    unzFile archive = nullptr;
    std::vector<Entry> entries;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // Maps a name to its index in entries. Only openEntry by name uses it; extraction goes through
    // entries directly.
    std::unordered_map<std::string, size_t> byName;
    // Points into entries. That is sound because entries is filled only by list() and emptied only
    // by close(), which resets this pointer first.
    const Entry* current = nullptr;
    // Working buffers of drain, kept between entries to avoid allocating them anew for each one.
    std::vector<char> input;
    std::vector<char> output;

    ~Impl() { close(); }

    // Expects source to be filled in already. On any failure it closes everything, so the object
    // is either fully listed or back in its closed state, with the descriptor released.
    bool openSource() {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = sourceOpen;
        functions.zread_file = sourceRead;
        functions.zwrite_file = sourceWrite;
        functions.ztell64_file = sourceTell;
        functions.zseek64_file = sourceSeek;
        functions.zclose_file = sourceClose;
        functions.zerror_file = sourceError;
        archive = unzOpen2_64(&source, &functions);
        if (archive == nullptr || !list()) {
            close();
            return false;
        }
        return true;
    }

    // minizip goes first, while the Source it points to is still intact; then the descriptor is
    // closed and the Source reset. Calling this on a closed archive does nothing harmful, which
    // open and the destructor rely on.
    void close() {
        closeEntry();
        if (archive != nullptr) {
            unzClose(archive);
            archive = nullptr;
        }
        closeFd(source.fd);
        source = Source();
        entries.clear();
        files.clear();
        folders.clear();
        byName.clear();
    }

    void closeEntry() { current = nullptr; }

    // Builds entries, files, folders and byName in one pass over the directory. One bad entry
    // fails the whole archive, so nothing is extracted from a directory that could be read only in
    // part.
    bool list() {
        unz_global_info64 global{};
        if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
            return false;
        }
        if (global.number_entry > limits.maxEntries) {
            logError("Zip archive has " + std::to_string(global.number_entry) +
                     " entries, more than " + std::to_string(limits.maxEntries));
            return false;
        }
        // The count is the archive's own claim, so no more than 4096 places are reserved up front;
        // longer lists grow as entries really turn up.
        entries.reserve(static_cast<size_t>(std::min<uint64_t>(global.number_entry, 4096)));
        std::vector<char> name;
        std::vector<unsigned char> extra;
        int rc = unzGoToFirstFile(archive);
        while (rc == UNZ_OK) {
            unz_file_info64 info{};
            // Asked twice per entry: this call only learns the lengths, so that the name limit is
            // checked before any buffer is sized from them.
            if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
                UNZ_OK) {
                return false;
            }
            if (info.size_filename > limits.maxNameBytes) {
                logError("Zip entry name of " + std::to_string(info.size_filename) +
                         " bytes is too long");
                return false;
            }
            name.assign(info.size_filename + 1, '\0');
            extra.assign(info.size_file_extra + 1, 0);
            if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), extra.data(),
                                        extra.size(), nullptr, 0) != UNZ_OK) {
                return false;
            }
            extra.resize(info.size_file_extra);
            Entry entry;
            // Taken by length rather than up to a zero byte, so a name with a zero inside is kept
            // whole and is not silently shortened.
            entry.name.assign(name.data(), info.size_filename);
            entry.encrypted = (info.flag & 1) != 0;
            entry.isFolder = endsWithDivider(entry.name);
            if ((info.version >> 8) == kMadeByUnix) {
                // Unix archivers keep the mode in the upper 16 bits: 0x81A40000 gives 0x81A4,
                // octal 0100644, a regular file with mode 0644. For other systems the mode stays
                // 0.
                entry.unixMode = static_cast<uint32_t>(info.external_fa >> 16);
            }
            if (!unixTimeFromExtra(extra, entry.mtime)) {
                entry.mtime = dosTime(info.tmu_date);
            }
            // The header is read again for its 64-bit fields; archives with bytes in front of
            // them (self-extracting ones) are not read.
            unz64_file_pos position{};
            unsigned char header[kCentralHeaderBytes];
            if (unzGetFilePos64(archive, &position) != UNZ_OK ||
                !readAt(position.pos_in_zip_directory, header, sizeof(header)) ||
                le32(header) != kCentralHeaderSignature) {
                return false;
            }
            // These are the fixed offsets of the central header. Sizes and offset are still 32-bit
            // here, and applyZip64Extra replaces the ones that say 0xFFFFFFFF.
            entry.method = le16(header + 10);
            entry.crc = le32(header + 16);
            entry.compressedSize = le32(header + 20);
            entry.size = le32(header + 24);
            entry.localHeaderOffset = le32(header + 42);
            if (!applyZip64Extra(extra, entry)) {
                logError("Zip entry \"" + printable(entry.name) + "\" has a broken zip64 field");
                return false;
            }
            (entry.isFolder ? folders : files).push_back(entry.name);
            // The index is the place that push_back fills next, so both this and the list above
            // must come before the entry is moved. emplace keeps the first of several equal names;
            // later ones stay in entries and are met only by extraction.
            byName.emplace(entry.name, entries.size());
            entries.push_back(std::move(entry));
            rc = unzGoToNextFile(archive);
        }
        // Only a walk that reached the end of the directory counts; any other code means that it
        // broke off midway.
        return rc == UNZ_END_OF_LIST_OF_FILE;
    }

    // Reads bytes at an offset of the archive, leaving minizip's position as it was.
    bool readAt(uint64_t offset, void* buffer, size_t size) {
        const uint64_t saved = source.pos;
        source.pos = offset;
        const bool ok = sourceRead(nullptr, &source, buffer, static_cast<uLong>(size)) == size;
        source.pos = saved;
        return ok;
    }

    bool openEntry(const Entry& entry) {
        closeEntry();
        // Nothing is read yet: the local header and the data are checked in drain, so a damaged
        // entry still opens.
        current = &entry;
        return true;
    }

    // Streams the open entry's content into the sink and closes the entry. 0; kExtractCorruptEntry
    // when the data is encrypted, of an unknown method, not of its stated size or fails its CRC
    // (output stops at the stated size); kExtractWriteFailed when the sink fails.
    template <class Sink>
    int drain(Sink&& sink) {
        // The entry is closed before anything can fail, so each return leaves none open. Reading
        // the same entry again needs another openEntry.
        const Entry* entry = current;
        current = nullptr;
        if (entry == nullptr) {
            return ZT::Zip::kExtractCorruptEntry;
        }
        unsigned char local[kLocalHeaderBytes];
        if (entry->encrypted ||
            (entry->method != kMethodStored && entry->method != kMethodDeflated) ||
            !readAt(entry->localHeaderOffset, local, sizeof(local)) ||
            le32(local) != kLocalHeaderSignature) {
            return ZT::Zip::kExtractCorruptEntry;
        }
        // The data follows the local header's own name and extra field, whose lengths may differ
        // from the central header's. An offset of 1000 with a name of 8 and an extra field of 20
        // bytes gives 1000 + 30 + 8 + 20 = 1058.
        uint64_t at =
            entry->localHeaderOffset + kLocalHeaderBytes + le16(local + 26) + le16(local + 28);
        // `at` is compared first so that the subtraction cannot wrap. The sum above cannot wrap
        // either, since the local header was just read in full at that offset. Stored data is a
        // plain copy, so both of its sizes must agree.
        if (at > source.size || entry->compressedSize > source.size - at ||
            (entry->method == kMethodStored && entry->compressedSize != entry->size)) {
            return ZT::Zip::kExtractCorruptEntry;
        }
        const uint64_t end = at + entry->compressedSize;
        uint64_t written = 0;
        uLong crc = crc32(0, nullptr, 0);
        input.resize(kChunkBytes);
        // The one way to the sink, so that the CRC and the count cover exactly the bytes handed
        // on.
        auto deliver = [&](const char* data, size_t n) {
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), n);
            written += n;
            return sink(data, n);
        };

        if (entry->method == kMethodStored) {
            while (at < end) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, end - at));
                if (!readAt(at, input.data(), n)) {
                    return ZT::Zip::kExtractCorruptEntry;
                }
                at += n;
                if (!deliver(input.data(), n)) {
                    return ZT::Zip::kExtractWriteFailed;
                }
            }
        } else {
            z_stream stream{};
            // Negative window bits select raw deflate, which is what zip entries hold: no zlib
            // header and no checksum of its own.
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
                return ZT::Zip::kExtractCorruptEntry;
            }
            output.resize(kChunkBytes);
            int rc = Z_OK;
            int result = ZT::Zip::kExtractOk;
            while (rc != Z_STREAM_END && result == ZT::Zip::kExtractOk) {
                if (stream.avail_in == 0) {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, end - at));
                    if (n == 0 || !readAt(at, input.data(), n)) {
                        result = ZT::Zip::kExtractCorruptEntry;  // data ends inside the stream
                        break;
                    }
                    at += n;
                    stream.next_in = reinterpret_cast<Bytef*>(input.data());
                    stream.avail_in = static_cast<uInt>(n);
                }
                // Never produce more than the stated size.
                const uint64_t room = entry->size - written;
                stream.next_out = reinterpret_cast<Bytef*>(output.data());
                stream.avail_out =
                    static_cast<uInt>(std::min<uint64_t>(kChunkBytes, room == 0 ? 1 : room));
                rc = inflate(&stream, Z_NO_FLUSH);
                const size_t produced = reinterpret_cast<char*>(stream.next_out) - output.data();
                // More than room can be produced only when room is 0 and the spare byte was used,
                // which proves the entry longer than stated. That byte never reaches the sink.
                if ((rc != Z_OK && rc != Z_STREAM_END) || produced > room) {
                    result = ZT::Zip::kExtractCorruptEntry;
                } else if (produced > 0 && !deliver(output.data(), produced)) {
                    result = ZT::Zip::kExtractWriteFailed;
                }
            }
            inflateEnd(&stream);
            if (result != ZT::Zip::kExtractOk) {
                return result;
            }
        }
        // Known only after all data has gone to the sink, so callers must discard what they took
        // when the result is not kExtractOk.
        return written == entry->size && crc == entry->crc ? ZT::Zip::kExtractOk
                                                           : ZT::Zip::kExtractCorruptEntry;
    }

    int extractAll(const std::string& folder);
};

unzipper::unzipper() : _impl(new Impl) {}
unzipper::~unzipper() = default;

void unzipper::setLimits(const Limits& limits) {
    // Limits are looked at while listing, so a change takes effect at the next open and leaves an
    // open archive's list as it is.
    _impl->limits = limits;
}

bool unzipper::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // Checked on the descriptor rather than the path, so that it concerns the very file that was
    // opened. The size taken from it bounds all later reads.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // From here on the Source owns the descriptor, and a failing openSource closes it too.
    _impl->source.fd = fd;
    _impl->source.size = static_cast<uint64_t>(st.st_size);
    return _impl->openSource();
}

bool unzipper::openMemory(const void* data, size_t size) {
    close();
    static const unsigned char kEmpty = 0;
    // The bytes are not copied. A null pointer stands for an archive of zero bytes, in which
    // minizip finds no directory, so opening fails.
    _impl->source.data = data != nullptr ? static_cast<const unsigned char*>(data) : &kEmpty;
    _impl->source.size = data != nullptr ? size : 0;
    return _impl->openSource();
}

void unzipper::close() {
    _impl->close();
}

bool unzipper::isOpen() const {
    return _impl->archive != nullptr;
}

const std::vector<std::string>& unzipper::getFilenames() const {
    return _impl->files;
}

const std::vector<std::string>& unzipper::getFolders() const {
    return _impl->folders;
}

bool unzipper::openEntry(const std::string& name) {
    // The earlier entry is given up even when the new name is not found.
    _impl->closeEntry();
    const auto found = _impl->byName.find(name);
    return isOpen() && found != _impl->byName.end() &&
           _impl->openEntry(_impl->entries[found->second]);
}

void unzipper::closeEntry() {
    _impl->closeEntry();
}

bool unzipper::isOpenEntry() const {
    return _impl->current != nullptr;
}

uint64_t unzipper::getEntrySize() const {
    return _impl->current != nullptr ? _impl->current->size : 0;
}

int unzipper::writeToVector(std::vector<char>& out, uint64_t maxBytes) {
    // Size 0 covers both an empty entry and no open entry, so either gives -1.
    const uint64_t size = getEntrySize();
    if (size == 0 || size > maxBytes) {
        closeEntry();
        return -1;
    }
    std::vector<char> bytes;
    // The stated size may lie: grow with the data rather than trust it.
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(size, kChunkBytes)));
    const int rc = _impl->drain([&](const char* data, size_t n) {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    });
    if (rc != 0) {
        return -1;
    }
    // `out` changes only here, after size and CRC were found right; on failure it keeps its old
    // content.
    out.swap(bytes);
    return 0;
}

int unzipper::writeOpenEntry(const std::string& path) {
    if (!isOpenEntry()) {
        return -1;
    }
    // O_EXCL makes this fail on an existing file or link instead of overwriting it. It also means
    // that the unlink below can only concern a file made here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kDefaultFileMode);
    if (fd < 0) {
        closeEntry();
        return -1;
    }
    const int rc = _impl->drain([fd](const char* data, size_t n) { return ZT::WriteFully(fd, data, n); });
    // A failed close can be the first sign of a write error, so it counts as a failure and the
    // file is removed.
    const bool closed = ::close(fd) == 0;
    if (rc != 0 || !closed) {
        ::unlink(path.c_str());
        return -1;
    }
    return 0;
}

bool unzipper::writeOpenEntry(std::ostream& out) {
    // The stream may already hold part of the content, or all of it, when this returns false,
    // because the CRC is compared last.
    return _impl->drain([&out](const char* data, size_t n) {
        out.write(data, static_cast<std::streamsize>(n));
        return static_cast<bool>(out);
    }) == 0;
}

std::ostream& operator<<(std::ostream& out, unzipper& archive) {
    if (!archive.writeOpenEntry(out)) {
        out.setstate(std::ios::failbit);
    }
    return out;
}

// ---- Extraction ----

namespace {

using Path = std::vector<std::string>;

Path prefix(const Path& path, size_t length) {
    return Path(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
}

// Free bytes for an unprivileged writer on the file system of the path or its nearest existing
// ancestor.
uint64_t freeBytes(std::string path) {
    // Climbs while the path does not exist: "a/b/c", "a/b", "a", then ".". Any other error gives 0
    // free bytes, so extractAll then refuses an archive that states any content.
    for (;;) {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) == 0) {
            return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        }
        if (errno != ENOENT || path == "." || path == "/") {
            return 0;
        }
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
}

// One run of unzipper::extractAll: everything it makes is recorded, so that a failure can take
// it all away again.
class Extraction {
  public:
    // The root descriptor is borrowed: extractAll opens and closes it, and it must stay open
    // through run() and undo(). Only the cached parent folder is closed here.
    Extraction(unzipper::Impl& zip, int rootFd) : _zip(zip), _root(rootFd) {}
    ~Extraction() { closeFd(_parentFd); }

    int run();
    // Removes what the run made, newest first.
    void undo();

  private:
    struct Made {
        Path path;
        bool folder;
    };
    struct FolderTimes {
        Path path;
        mode_t mode;
        time_t mtime;
    };

    // A descriptor of the folder at `path` (below the root), walked one component at a time
    // without following links and made where missing when `create` is set. -1 with the result in
    // `error`. The caller closes it unless it is the root's.
    int openFolder(const Path& path, bool create, int& error);
    // The folder that receives an entry; cached, because entries come grouped by folder.
    int parentOf(const Path& path, int& error);
    int extractFolder(const Entry& entry, const Path& path);
    int extractLink(const Entry& entry, const Path& path);
    int extractFile(const Entry& entry, const Path& path);
    int refuse(const Entry& entry, const std::string& why);
    void applyFolderTimes();

    unzipper::Impl& _zip;
    int _root;
    Path _parentPath;
    int _parentFd = -1;
    std::vector<Made> _made;
    // Modes and times of folder entries, held back until all entries are in place.
    std::vector<FolderTimes> _folderTimes;
};

int errnoResult(int error) {
    // A link or a file where a folder should be, or a name taken twice: the archive's fault.
    return error == ELOOP || error == ENOTDIR || error == EEXIST || error == EISDIR
               ? ZT::Zip::kExtractRefusedEntry
               : ZT::Zip::kExtractWriteFailed;
}

mode_t permissions(const Entry& entry, mode_t fallback) {
    // The mask 07777 cuts off the file type. Without any permission bits, as for archives not made
    // on Unix, the fallback is used; 04755 loses its set-id bit and gives 0755.
    const mode_t mode = entry.unixMode & 07777;
    return (mode & 0777) == 0 ? fallback : (mode & kPermissionMask);
}

int Extraction::refuse(const Entry& entry, const std::string& why) {
    logError("Refused zip entry \"" + printable(entry.name) + "\": " + why);
    return ZT::Zip::kExtractRefusedEntry;
}

int Extraction::openFolder(const Path& path, bool create, int& error) {
    // Holds one descriptor at a time and closes each one once the next is open, except the root's.
    // This also refuses to go through extracted links: if "a" is a link, entry "a/b" finds that
    // mkdirat reports EEXIST and then fails at the openat.
    int fd = _root;
    for (const auto& name : path) {
        bool made = false;
        if (create) {
            if (::mkdirat(fd, name.c_str(), kDefaultFolderMode) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                error = errnoResult(errno);
                if (fd != _root) {
                    ::close(fd);
                }
                return -1;
            }
        }
        const int next =
            ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because the close below may overwrite errno.
        const int openError = errno;
        if (fd != _root) {
            ::close(fd);
        }
        if (next < 0) {
            error = errnoResult(openError);
            return -1;
        }
        // Only folders made here are recorded, so undo() leaves existing ones alone. The length is
        // this component's index plus one: for "a/b/c" with "b" new, the record is "a/b". The
        // fchmod that follows undoes the effect of the umask.
        if (made) {
            _made.push_back({prefix(path, static_cast<size_t>(&name - path.data()) + 1), true});
            ::fchmod(next, kDefaultFolderMode);
        }
        fd = next;
    }
    return fd;
}

int Extraction::parentOf(const Path& path, int& error) {
    // The path needs at least one component, or size() - 1 would wrap.
    const Path parent = prefix(path, path.size() - 1);
    if (parent.empty()) {
        return _root;
    }
    // The cache keeps ownership of this descriptor, so callers must not close it. After a failed
    // openFolder it is -1, and the test keeps the remembered path from matching.
    if (_parentFd >= 0 && parent == _parentPath) {
        return _parentFd;
    }
    closeFd(_parentFd);
    _parentFd = openFolder(parent, true, error);
    _parentPath = parent;
    return _parentFd;
}

int Extraction::extractFolder(const Entry& entry, const Path& path) {
    int error = 0;
    const int fd = openFolder(path, true, error);
    if (fd < 0) {
        return error == ZT::Zip::kExtractRefusedEntry ? refuse(entry, "not a folder") : error;
    }
    if (fd != _root) {
        ::close(fd);
    }
    // Not applied yet: adding files would change the folder's time again, and a mode without write
    // permission would block later entries.
    _folderTimes.push_back({path, permissions(entry, kDefaultFolderMode), entry.mtime});
    return ZT::Zip::kExtractOk;
}

int Extraction::extractLink(const Entry& entry, const Path& path) {
    // The target is the entry's content and is gathered in memory, so its size is limited before
    // anything is read.
    if (entry.size == 0 || entry.size > unzipper::kMaxLinkTargetBytes) {
        return refuse(entry, "bad link target size");
    }
    std::string target;
    if (!_zip.openEntry(entry)) {
        return ZT::Zip::kExtractCorruptEntry;
    }
    const int rc = _zip.drain([&target](const char* data, size_t n) {
        target.append(data, n);
        return true;
    });
    if (rc != 0) {
        return rc;
    }
    // Judged together with the link's own path, since a relative target counts from the folder
    // that holds the link. This must come before the link exists.
    if (!ZT::LinkTargetStaysInside(path, target)) {
        return refuse(entry, "link points outside");
    }
    int error = 0;
    const int parent = parentOf(path, error);
    if (parent < 0) {
        return error == ZT::Zip::kExtractRefusedEntry ? refuse(entry, "folder is not one") : error;
    }
    if (::symlinkat(target.c_str(), parent, path.back().c_str()) != 0) {
        return errno == EEXIST ? refuse(entry, "name taken twice") : ZT::Zip::kExtractWriteFailed;
    }
    _made.push_back({path, false});
    // Sets the time of the link itself rather than that of its target. Failure is ignored here,
    // unlike for files.
    const timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
    ::utimensat(parent, path.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    return ZT::Zip::kExtractOk;
}

int Extraction::extractFile(const Entry& entry, const Path& path) {
    int error = 0;
    const int parent = parentOf(path, error);
    if (parent < 0) {
        return error == ZT::Zip::kExtractRefusedEntry ? refuse(entry, "folder is not one") : error;
    }
    // Mode 0600 keeps a half-written file private; the entry's own mode is set only after the
    // content has passed its checks.
    int fd = ::openat(parent, path.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? refuse(entry, "name taken twice") : errnoResult(errno);
    }
    // Recorded before any data is written, so that undo() also removes a file that fails halfway.
    _made.push_back({path, false});
    int rc = _zip.openEntry(entry)
                 ? _zip.drain([fd](const char* data, size_t n) { return ZT::WriteFully(fd, data, n); })
                 : ZT::Zip::kExtractCorruptEntry;
    if (rc == 0) {
        // Comes after the last write, which would otherwise move the modification time to now.
        const timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
        if (::fchmod(fd, permissions(entry, kDefaultFileMode)) != 0 || ::futimens(fd, times) != 0) {
            rc = ZT::Zip::kExtractWriteFailed;
        }
    }
    if (::close(fd) != 0 && rc == 0) {
        rc = ZT::Zip::kExtractWriteFailed;
    }
    if (rc == ZT::Zip::kExtractCorruptEntry) {
        logError("Zip entry \"" + printable(entry.name) + "\" is damaged or not of its size");
    }
    return rc;
}

void Extraction::applyFolderTimes() {
    closeFd(_parentFd);
    // Runs only after all entries succeeded, so undo() never meets the final folder modes. A
    // folder that cannot be opened is skipped, and failures here do not change the result. Folders
    // that existed before get their entry's mode and time as well.
    for (const auto& folder : _folderTimes) {
        int error = 0;
        const int fd = openFolder(folder.path, false, error);
        if (fd < 0) {
            continue;
        }
        const timespec times[2] = {{folder.mtime, 0}, {folder.mtime, 0}};
        ::fchmod(fd, folder.mode);
        ::futimens(fd, times);
        if (fd != _root) {
            ::close(fd);
        }
    }
}

int Extraction::run() {
    for (const Entry& entry : _zip.entries) {
        Path path;
        // Names are checked one by one, so earlier entries may already be on disk when one is
        // refused; extractAll then calls undo().
        if (!ZT::SplitRelativePath(entry.name, true, path)) {
            return refuse(entry, "absolute, empty or climbing name");
        }
        int rc = 0;
        // A folder is known by its trailing divider or by its Unix mode. Whatever is neither
        // folder nor link is written as a regular file, so a device or pipe entry never becomes
        // one.
        if (entry.isFolder || S_ISDIR(entry.unixMode)) {
            rc = extractFolder(entry, path);
        } else if (S_ISLNK(entry.unixMode)) {
            rc = extractLink(entry, path);
        } else {
            rc = extractFile(entry, path);
        }
        if (rc != ZT::Zip::kExtractOk) {
            return rc;
        }
    }
    applyFolderTimes();
    return ZT::Zip::kExtractOk;
}

void Extraction::undo() {
    closeFd(_parentFd);
    // Newest first, so that a folder's contents go before the folder: rmdir-style removal works
    // only on empty folders. Each parent is walked to again without following links, and one that
    // cannot be reached is skipped.
    for (auto made = _made.rbegin(); made != _made.rend(); ++made) {
        int error = 0;
        const int parent = openFolder(prefix(made->path, made->path.size() - 1), false, error);
        if (parent < 0) {
            continue;
        }
        ::unlinkat(parent, made->path.back().c_str(), made->folder ? AT_REMOVEDIR : 0);
        if (parent != _root) {
            ::close(parent);
        }
    }
    _made.clear();
}

// Makes the folder and its missing ancestors; `made` lists those it made, outermost first.
bool makeFolders(const std::string& folder, std::vector<std::string>& made) {
    std::vector<std::string> missing;
    std::string path = folder;
    while (!path.empty() && path != "/") {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            break;
        }
        missing.push_back(path);
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? "" : path.substr(0, slash);
    }
    // Outermost first, because mkdir makes only one level: for "a/b/c" with just "a" present,
    // "a/b" comes before "a/b/c".
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kDefaultFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
        made.push_back(*it);
    }
    return true;
}

}  // namespace

int unzipper::Impl::extractAll(const std::string& folder) {
    if (archive == nullptr) {
        return ZT::Zip::kExtractCannotOpen;
    }
    closeEntry();
    uint64_t stated = 0;
    for (const Entry& entry : entries) {
        // Sticks at the largest value instead of wrapping to a small sum that would pass the test.
        // The sum is a real bound on file data, because drain never hands on more than an entry's
        // stated size.
        if (entry.size > UINT64_MAX - stated) {
            stated = UINT64_MAX;
            break;
        }
        stated += entry.size;
    }
    if (stated > freeBytes(folder)) {
        logError("Zip archive needs " + std::to_string(stated) + " bytes, more than are free in " +
                 folder);
        return ZT::Zip::kExtractNoSpace;
    }

    std::string target = folder;
    // With "out/" the upward walk would meet "out/" and "out" as two missing folders. A lone "/"
    // is kept.
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    std::vector<std::string> madeFolders;
    const bool prepared = makeFolders(target, madeFolders);
    const int rootFd = prepared ? ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    int rc = ZT::Zip::kExtractWriteFailed;
    if (rootFd >= 0) {
        Extraction extraction(*this, rootFd);
        rc = extraction.run();
        if (rc != ZT::Zip::kExtractOk) {
            // Needs the root descriptor, so it must run before that is closed; the folders leading
            // to the target are removed only afterwards, once they are empty.
            extraction.undo();
        }
        ::close(rootFd);
    }
    if (rc != ZT::Zip::kExtractOk) {
        // Innermost first. This also runs when makeFolders or the open failed, clearing the part
        // of the path that was already made.
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            ::rmdir(it->c_str());
        }
    }
    return rc;
}

int unzipper::extractAll(const std::string& folder) {
    return _impl->extractAll(folder);
}

// ---- zipper ----

struct zipper::Impl {
    zipFile archive = nullptr;
    bool entryOpen = false;
};

zipper::zipper() : _impl(new Impl) {}

zipper::~zipper() {
    close();
}

bool zipper::open(const std::string& path, bool append) {
    close();
    // Creating truncates an existing file, whereas appending needs an archive that is already
    // there and otherwise fails.
    _impl->archive =
        zipOpen64(path.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    return _impl->archive != nullptr;
}

bool zipper::addEntry(const std::string& name) {
    if (!isOpen()) {
        return false;
    }
    closeEntry();
    // All leading dividers go, not just one: "//a/b" is stored as "a/b". A name made only of
    // dividers becomes empty.
    const size_t start = name.find_first_not_of("/\\");
    const std::string stored = start == std::string::npos ? std::string() : name.substr(start);
    ZipDate date;
    getTime(date);
    zip_fileinfo info{};
    info.tmz_date.tm_sec = date.sec;
    info.tmz_date.tm_min = date.min;
    info.tmz_date.tm_hour = date.hour;
    info.tmz_date.tm_mday = date.mday;
    info.tmz_date.tm_mon = date.mon;
    info.tmz_date.tm_year = date.year;
    // zip64 headers, so that entries of 4 GiB and more keep their sizes.
    _impl->entryOpen =
        zipOpenNewFileInZip64(_impl->archive, stored.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
    return _impl->entryOpen;
}

bool zipper::write(const void* data, size_t size) {
    while (isOpenEntry() && size > 0) {
        // minizip takes the length as an unsigned int, so large blocks are split: 2.5 GiB goes out
        // as 1 GiB, 1 GiB and 0.5 GiB.
        const unsigned n = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        if (zipWriteInFileInZip(_impl->archive, data, n) != ZIP_OK) {
            return false;
        }
        data = static_cast<const char*>(data) + n;
        size -= n;
    }
    // With size 0 this just tells whether an entry is open, so an empty write to an open entry
    // succeeds.
    return isOpenEntry();
}

void zipper::closeEntry() {
    if (_impl->entryOpen) {
        zipCloseFileInZip(_impl->archive);
        _impl->entryOpen = false;
    }
}

void zipper::close() {
    // The entry has to be finished first, because zipClose writes the directory that lists it.
    // Safe to repeat: the null pointer marks the archive as closed.
    closeEntry();
    if (_impl->archive != nullptr) {
        zipClose(_impl->archive, nullptr);
        _impl->archive = nullptr;
    }
}

bool zipper::isOpen() const {
    return _impl->archive != nullptr;
}

bool zipper::isOpenEntry() const {
    return _impl->entryOpen;
}

void zipper::getTime(ZipDate& date) {
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date.sec = static_cast<unsigned>(local.tm_sec);
    date.min = static_cast<unsigned>(local.tm_min);
    date.hour = static_cast<unsigned>(local.tm_hour);
    date.mday = static_cast<unsigned>(local.tm_mday);
    // The month stays 0 to 11, as minizip expects, while the year is given in full: 124 becomes
    // 2024.
    date.mon = static_cast<unsigned>(local.tm_mon);
    date.year = static_cast<unsigned>(local.tm_year + 1900);
}

zipper& operator<<(zipper& archive, std::istream& in) {
    char buffer[zipper::kCopyChunkBytes];
    while (in) {
        in.read(buffer, sizeof(buffer));
        // The last read usually comes up short and puts the stream in a failed state, yet its
        // bytes count. They are therefore written by gcount, and the stream is tested only at the
        // next turn of the loop.
        const std::streamsize n = in.gcount();
        if (n <= 0 || !archive.write(buffer, static_cast<size_t>(n))) {
            break;
        }
    }
    return archive;
}

}  // namespace ziputils
