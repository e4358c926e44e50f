#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Zip.h"

namespace ziputils {

// Reads one zip archive at a time, from a file or from memory. Listing reads the whole central
// directory once (names read whole, whatever their length); entries are then looked up by exact
// name. Closing happens on destruction. Not locked: one thread at a time.
class unzipper {
  public:
    // Listing limits: an archive beyond them does not open.
    static constexpr uint64_t kMaxEntries = 500000;
    static constexpr size_t kMaxNameBytes = 4096;
    // Longest symbolic-link target an archive may carry.
    static constexpr size_t kMaxLinkTargetBytes = 4095;

    struct Limits {
        uint64_t maxEntries = kMaxEntries;
        size_t maxNameBytes = kMaxNameBytes;
    };

    unzipper();
    ~unzipper();
    unzipper(const unzipper&) = delete;
    unzipper& operator=(const unzipper&) = delete;

    // Takes effect at the next open.
    void setLimits(const Limits& limits);

    // Closes any open archive, opens this one and lists its entries.
    bool open(const std::string& path);
    // The same for an archive in memory; the bytes must outlive the use.
    bool openMemory(const void* data, size_t size);
    void close();
    bool isOpen() const;

    // Entries whose names end in "/" or "\" are folders, the others files; archive order.
    const std::vector<std::string>& getFilenames() const;
    const std::vector<std::string>& getFolders() const;

    // Closes any open entry and opens the first entry of that exact name for reading.
    bool openEntry(const std::string& name);
    void closeEntry();
    bool isOpenEntry() const;
    // Stated uncompressed size of the open entry; 0 when none is open.
    uint64_t getEntrySize() const;

    // The open entry's whole content. 0; -1 when no entry is open, it is empty or larger than
    // `maxBytes`, or its content is damaged (short, or a wrong CRC).
    int writeToVector(std::vector<char>& out, uint64_t maxBytes = ZT::Zip::kMaxBytesInMemory);
    // Writes the open entry's content into a new file at the path (never through a link at the
    // path, never over an existing file); 0, or -1 (the partial file removed).
    int writeOpenEntry(const std::string& path);
    // Writes the open entry's whole content to the stream; false on damaged content.
    bool writeOpenEntry(std::ostream& out);

    // Unpacks every entry into the folder; one of the ZT::Zip::kExtract results.
    int extractAll(const std::string& folder);

    struct Impl;

  private:
    std::unique_ptr<Impl> _impl;
};

// Writes the open entry's content; the stream fails when the content is damaged.
std::ostream& operator<<(std::ostream& out, unzipper& archive);

// A date of a zip entry, in local time.
struct ZipDate {
    unsigned sec = 0;
    unsigned min = 0;
    unsigned hour = 0;
    unsigned mday = 1;
    unsigned mon = 0;  // 0 to 11
    unsigned year = 1980;
};

// Writes zip archives: deflated entries with the default level, stamped with the current time.
class zipper {
  public:
    static constexpr size_t kCopyChunkBytes = 2048;

    zipper();
    ~zipper();
    zipper(const zipper&) = delete;
    zipper& operator=(const zipper&) = delete;

    // A new archive, or entries added to an existing one with `append`.
    bool open(const std::string& path, bool append = false);
    // Closes any open entry and starts a new one; leading "/" and "\" are dropped from the name.
    bool addEntry(const std::string& name);
    bool write(const void* data, size_t size);
    void closeEntry();
    void close();
    bool isOpen() const;
    bool isOpenEntry() const;
    // The current local time.
    static void getTime(ZipDate& date);

    struct Impl;

  private:
    std::unique_ptr<Impl> _impl;
};

// Copies the stream into the open entry until it is exhausted or a write fails.
zipper& operator<<(zipper& archive, std::istream& in);

}  // namespace ziputils
