#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ZT {

class ZipPvt;

// Reading zip archives (zip64 included) in process. Extraction never leaves the target folder:
// entry names are normalised and refused when absolute or climbing, every file and folder is made
// through descriptors opened without following links, files are created exclusively, links must
// point inside, set-id bits are dropped and contents are checked against their size and CRC.
// An extraction that fails removes everything it made.
//
// An instance writes one new archive: files are deflated at the default level, stamped with their
// modification time in local time, and written as zip64 entries from 4 GiB on. Folder walks take
// regular files and real folders only (links are skipped, so a link loop cannot recurse), and a
// folder reached twice is written once. Every call is serialised, so one writer may be fed from
// several threads.
class Zip {
  public:
    // Bytes copied per write into an entry.
    static constexpr size_t kCopyBlockBytes = 4096;

    // Nothing is created until the first file is added (or save is called).
    explicit Zip(const std::string& zipPath);
    // Closes the archive when save was not called.
    ~Zip();
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // Adds one file. Its entry name is `entryName` when given; otherwise the path, less
    // `basePath` when the path starts with it; one leading "/" or "\" is dropped. False when
    // the file cannot be read, the archive cannot be created or a write fails.
    bool addFile(const std::string& filePath, const std::string& basePath,
                 const std::string& entryName = std::string());
    // Adds the folder's files (and, when recursive, its sub-folders'), named relative to
    // `basePath`. Stops at the first failure and answers false; true at once for a folder that
    // was added before. Empty folders leave no entry.
    bool addDirectory(const std::string& folderPath, bool recursive, const std::string& basePath);
    // Closes the archive, creating an empty one when nothing was added. False when the archive
    // could not be created or an earlier write or the close failed. The callback is not called.
    bool save(const std::function<void(double)>& progress = {});

    // Results of Extract.
    static constexpr int kExtractOk = 0;
    // The archive cannot be opened, is not a zip archive or exceeds the listing limits.
    static constexpr int kExtractCannotOpen = -1;
    // An entry's name or link target would leave the folder, or it collides with another entry.
    static constexpr int kExtractRefusedEntry = 1;
    // The stated sizes do not fit in the free space of the target's file system.
    static constexpr int kExtractNoSpace = 2;
    // An entry's data is damaged, encrypted, of an unknown method, or not of its stated size/CRC.
    static constexpr int kExtractCorruptEntry = 3;
    // The file system refused to make or write something.
    static constexpr int kExtractWriteFailed = 4;

    // Most bytes of one entry read into memory, unless the caller asks for less.
    static constexpr uint64_t kMaxBytesInMemory = 64ull << 20;

    // Unpacks every entry into the folder (made when missing). One of the results above.
    static int Extract(const std::string& zipPath, const std::string& folder);

    // Entry names of the archive's files, in archive order; 0, or -1 when it cannot be opened.
    static int ReadZipFilenames(const std::string& zipPath, std::vector<std::string>& names);
    // Both lists: entries whose names end in "/" or "\" are folders, the others files; 0 or -1.
    static int ReadZipEntries(const std::string& zipPath, std::vector<std::string>& fileNames,
                              std::vector<std::string>& folderNames);
    // The whole content of one entry (exact name); 0, or -1 when the archive or entry cannot be
    // opened, the entry is empty or larger than `maxBytes`, or its content is damaged.
    static int ReadZipFileBytes(const std::string& zipPath, const std::string& entryName,
                                std::vector<char>& bytes, uint64_t maxBytes = kMaxBytesInMemory);

  private:
    std::unique_ptr<ZipPvt> _pvt;
};

}  // namespace ZT
