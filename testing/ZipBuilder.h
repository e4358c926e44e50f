#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace ZT {
namespace test {

// One entry of an archive that tests build: any name, any Unix mode, stored or deflated, and
// headers that may lie about the content.
struct ZipEntrySpec {
    static constexpr uint64_t kTrueSize = UINT64_MAX;
    static constexpr time_t kDefaultTime = 1600000000;  // 2020-09-13, an even second

    std::string name;
    std::string data;
    // Unix type and permission bits; 0 writes an entry made by FAT, with no Unix attributes.
    uint32_t unixMode = 0100644;
    bool deflate = true;
    time_t mtime = kDefaultTime;
    // Also carry the time as an "UT" extra field, exact to the second.
    bool unixTime = true;
    // The uncompressed size and CRC the headers state; kTrueSize and 0 leave the true ones.
    uint64_t statedSize = kTrueSize;
    uint32_t statedCrc = 0;
};

// Builds zip archives on minizip's writer, for tests, fuzz seeds and benchmarks.
class ZipBuilder {
  public:
    ZipBuilder& file(const std::string& name, const std::string& data, uint32_t mode = 0100644);
    ZipBuilder& folder(const std::string& name, uint32_t mode = 040755);
    ZipBuilder& symlink(const std::string& name, const std::string& target);
    ZipBuilder& add(const ZipEntrySpec& entry);
    // Writes zip64 headers for every entry.
    ZipBuilder& zip64(bool on = true);

    // Writes the archive; false when it cannot.
    bool write(const std::string& path) const;
    // The archive's bytes (written through a temporary file).
    std::string bytes() const;

    const std::vector<ZipEntrySpec>& entries() const { return _entries; }
    bool isZip64() const { return _zip64; }

  private:
    bool patchNulNames(const std::string& path) const;

    std::vector<ZipEntrySpec> _entries;
    bool _zip64 = false;
};

// Writes a package archive: the manifest as "<stem>_ztmanifest.xml" at the root, then each entry
// (a name ending in "/" is a folder; a name ending in ".sh" is executable). False when it cannot.
bool WritePackage(const std::string& path, const std::string& manifestText,
                  const std::map<std::string, std::string>& entries);

}  // namespace test
}  // namespace ZT
