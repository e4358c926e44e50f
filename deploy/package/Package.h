#pragma once

#include <string>
#include <vector>

#include "deploy/package/PackageManifest.h"

namespace ZT {

// One package: a zip archive (".zip" or ".ztpkg") holding an XML manifest at its root and the
// sources of its payloads, or a folder it was extracted to. Validation reads the archive's
// directory and the manifest only; extraction happens in process (see ZT::Zip). Payload paths
// from the manifest are trusted only when they stay inside: sources below the extracted folder,
// subpaths below their destination, absolute destinations only for "absolutepath" and then under
// the root folder.
class Package {
  public:
    struct SPathPair {
        std::string m_source;
        std::string m_destination;
    };

    // Throws std::runtime_error "File not found at path ..." for an archive path that is not a
    // regular file. A path with another extension is taken as an extracted folder if it is one.
    explicit Package(const std::string& path);
    virtual ~Package();
    Package(const Package&) = default;
    Package& operator=(const Package&) = default;

    bool ZipExists() const;
    bool ExtractedDirExists() const;
    bool ManifestExists() const;
    // The archive's file name, or the manifest's product identifier without an archive.
    std::string GetPackageName() const;

    // Extracts into the folder, which then becomes the extracted folder.
    bool ExtractZipToDir(const std::string& folder);
    // Reads the entry lists and the root manifest; unless `manifestOnly`, also checks that every
    // payload for this platform has its source in the archive and safe paths.
    bool Validate(bool manifestOnly);
    // Source and destination of each file or folder that the payload places. False (list
    // untouched) when the destination is missing or the payload's paths would leave their
    // folders.
    bool GetPayloadPaths(const std::string& destFolder, const PayloadEntry& payload,
                         std::vector<SPathPair>& out) const;

    // Whether the payload's source and subpath stay where they belong.
    static bool HasSafePaths(const PayloadEntry& payload);

    const std::string& GetZipPath() const { return m_zipPath; }
    const std::string& GetExtractedDir() const { return m_extractedDir; }
    const std::string& GetManifestPath() const { return m_manifestPath; }
    const PackageManifest& GetManifest() const { return m_manifest; }
    const std::vector<std::string>& GetFileEntries() const { return m_fileEntries; }
    const std::vector<std::string>& GetFolderEntries() const { return m_folderEntries; }

  private:
    bool sourceInArchive(const PayloadEntry& payload) const;

    std::string m_zipPath;
    std::string m_extractedDir;
    std::string m_manifestPath;
    PackageManifest m_manifest;
    std::vector<std::string> m_fileEntries;
    std::vector<std::string> m_folderEntries;
};

}  // namespace ZT
