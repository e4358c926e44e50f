#include "foundation/Zip.h"

#include "foundation/ZipUtils.h"

namespace ZT {

int Zip::Extract(const std::string& zipPath, const std::string& folder) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath)) {
        return kExtractCannotOpen;
    }
    return archive.extractAll(folder);
}

int Zip::ReadZipFilenames(const std::string& zipPath, std::vector<std::string>& names) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath)) {
        return -1;
    }
    names = archive.getFilenames();
    return 0;
}

int Zip::ReadZipEntries(const std::string& zipPath, std::vector<std::string>& fileNames,
                        std::vector<std::string>& folderNames) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath)) {
        return -1;
    }
    fileNames = archive.getFilenames();
    folderNames = archive.getFolders();
    return 0;
}

int Zip::ReadZipFileBytes(const std::string& zipPath, const std::string& entryName,
                          std::vector<char>& bytes, uint64_t maxBytes) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath) || !archive.openEntry(entryName)) {
        return -1;
    }
    return archive.writeToVector(bytes, maxBytes);
}

}  // namespace ZT
