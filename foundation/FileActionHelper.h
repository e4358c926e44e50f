#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FileDetails.h"
#include "foundation/RefPtr.h"
#include "foundation/VolumeSpaceInfo.h"

namespace ZT {

class VolumeInfo;

// Why CreateFolderIfNotExists failed.
enum eFileActionError {
    kFileActionNoError = 0,
    kFileActionInVolumesFolder = 1,  // no folder is created directly in the volumes folder
    kFileActionPermissionDenied = 2,
    kFileActionNameTooLong = 3,
    kFileActionOtherError = 4,
};

eFileActionError interpretSysErrorCode(int errorNumber);

// The file-system toolbox of every program. Stateless; paths are UTF-8 with "/" as the divider.
// File-system errors become false unless a comment says that they propagate.
class FileActionHelper {
  public:
    FileActionHelper() = default;
    virtual ~FileActionHelper() = default;

    // The volumes folder in which no folder is created directly.
    static constexpr const char* kVolumesFolder = "/Volumes";

    // ---- Path strings (no file-system access unless stated) ----

    // The last component; with the flag, less the text from its last ".". Always true.
    static bool GetFileNameFromPath(const std::string& path, std::string& fileName,
                                    bool stripExtension = false);
    // The text after the last "." of the last component; empty when it has none. Always true.
    static bool GetFileExtension(const std::string& path, std::string& extension);
    // The path up to its last divider, ignoring trailing dividers: /a/b/ gives /a, /a gives /.
    // False, output untouched, when no divider precedes the last component.
    static bool GetParentFolderPath(const std::string& path, std::string& parent);
    // The last component of the parent folder path (empty for a parent of "/").
    static bool GetParentFolderName(const std::string& path, std::string& name);
    // Appends in place with exactly one divider between; an empty component changes nothing.
    static std::string& AppendPathComponent(std::string& path, const std::string& component);
    static void RemoveTrailingSlash(std::string& path);
    static void AddTrailingSlashIfMissing(std::string& path);
    // icon.png gives icon@2x.png (the file name only). False for an empty path.
    static bool GetRetinafiedFileName(const std::string& path, std::string& out);
    // icon.png gives icon@win.png.
    static bool GetWindowsifiedFileName(const std::string& path, std::string& out);
    // clip.mov with 2 gives clip_2.mov; a last component without "." is left unchanged.
    static void AppendSpannedClipSuffix(std::string& path, int number);
    // The path with a leading root removed; the whole path when it does not start with the root
    // (at a component boundary) or the root is empty. Always true. Case-insensitive matching is
    // not supported: asking for it stops the program.
    static bool GetPathByStrippingRoot(const std::string& path, const std::string& root,
                                       std::string& out, bool ignoreCase = false);
    // Tests the path's suffixes, from the last component towards the first, against the whole
    // pattern; the offset is where the shortest (stopAtFirst) or longest matching suffix starts.
    // An invalid pattern throws the regex library's error.
    static bool FindSubpathMatchingRegex(const std::string& path, const std::string& pattern,
                                         size_t& offset, bool stopAtFirst);
    static bool GetParentPathOfSubpathMatchingRegex(const std::string& path,
                                                    const std::string& pattern, std::string& out);
    // False for an empty name, a name starting with "." and a name holding "/", ":" or NUL.
    static bool IsValidFilename(const std::string& name);
    // "<mtime>:##:<file name>:##:<size>"; a missing file gives the current time and size 0.
    static std::string MakeSourceHashString(const std::string& path, uint64_t* size = nullptr,
                                            time_t* modTime = nullptr);
    static bool MakePathHiddenOnWindows(const std::string& path) { return true; }

    // ---- Queries (status queries follow symbolic links) ----

    static bool DoesPathExist(const std::string& path);
    static bool IsDirectory(const std::string& path);
    static bool isHidden(const std::string& path);
    static bool isDocumentBundle(const std::string& path);
    static bool IsDirectoryEmpty(const std::string& path);
    static bool IsUseableDirectory(const std::string& path);
    static bool HasSubFolders(const std::string& path);
    // Full paths of the entries, in listing order. The list form is always true.
    static bool GetDirectoryItems(const std::string& folder, std::list<std::string>& items);
    static bool GetDirectoryItems(const std::string& folder, std::vector<std::string>& items);
    static bool GetDirectoryItemsWithPrefix(const std::string& folder, const std::string& prefix,
                                            std::list<std::string>& items);
    static bool GetDirectoryItemsWithPrefix(const std::string& folder, const std::string& prefix,
                                            std::vector<std::string>& items);
    // Size of a regular file; 0 for a missing path or another kind of object. Other errors
    // propagate.
    static uint64_t GetFileSize(const std::string& path);
    static std::string GetReadableFileSize(const std::string& path);
    static char* GetReadableFileSize(uint64_t size, char* buffer, size_t bufferSize, int base);
    // True when the destination exists and was modified in a later second than the source.
    static bool destinationNewer(const std::string& source, const std::string& destination);
    static bool GetSpaceForVolumeAtPath(const std::string& path, VolumeSpaceInfo& space);
    static bool HasFreeSpaceForPath(const std::string& path, uint64_t byteCount);
    static bool CanWriteToPath(const std::string& path);
    static bool canAccessFolder(const std::string& path);
    // "path", "extension", "filesize_human", "filesize", "modtime" and "createTime" (the last
    // modification as POSIX seconds; the current time for a missing file).
    static FileDetails getFileDetails(const std::string& path);
    static bool OpenStream(std::ifstream& stream, const std::string& path,
                           std::ios_base::openmode mode = std::ios_base::in);
    static bool OpenStream(std::ofstream& stream, const std::string& path,
                           std::ios_base::openmode mode = std::ios_base::out);

    // ---- Operations ----

    static bool CreateFolderIfNotExists(const std::string& path, bool recursive,
                                        eFileActionError& error);
    static bool CreateFolderIfNotExists(const std::string& path, bool recursive = true);
    // Copies a regular file. The copy is written to a temporary file beside the destination and
    // renamed into place, so an existing destination is replaced whole or not at all.
    static bool CopyFileToPath(const std::string& source, const std::string& destination,
                               bool overwrite);
    // Renames a regular file; across file systems, copies it and deletes the source.
    static bool MoveFileToPath(const std::string& source, const std::string& destination,
                               bool overwrite);
    // Renames without copying. Without overwrite, only a change of letter case of the same file
    // may go onto an existing name.
    static bool RenameFile(const std::string& source, const std::string& destination,
                           bool overwrite);
    // Removes a file, a link or an empty folder; true when nothing is left there.
    static bool DeleteFile(const std::string& path);
    static bool DeleteFileFromDisk(const std::string& path) { return DeleteFile(path); }
    // Removes the path and everything below it; true when something was removed. Errors propagate.
    static bool DeleteDirectory(const std::string& path);
    // Replaces the destination with the source through a backup of the destination, which is put
    // back when the source cannot be moved in.
    static bool safeReplace(const std::string& source, const std::string& destination);
    // A new private folder in the temporary folder.
    static bool CreateTemporaryFolder(std::string& path);
    // A new empty private file in the temporary folder, named with the extension.
    static void GenerateTemporaryPath(std::string& path, const std::string& extension);
    // A free name beside the path: name-N.ext from the start number on.
    static bool GenerateUniqueName(const std::string& path, std::string& out,
                                   int* nextNumber = nullptr, int startNumber = 1,
                                   bool stripNumber = false);
    // Reserves a name within the set without looking at the disk.
    static bool PickUniqueName(const std::string& folder, std::string& name,
                               std::set<std::pair<std::string, std::string>>& reserved);
    // The next file of a numbered series prefix<number>.ext in the folder, after deleting the
    // oldest files so that at most filesToKeep remain.
    static bool CreateNumberedPath(const std::string& folder, const std::string& prefix,
                                   const std::string& extension, int filesToKeep, int digits,
                                   std::string& out);

    // Names of the temporary folder and files made here.
    static constexpr const char* kTemporaryNamePrefix = "ztt_";

    // ---- Volumes (FileActionHelperVolumes.cpp) ----

    // Appends one description per mounted, visible volume (the vector is not cleared) and
    // returns how many entries the vector then holds.
    static size_t GetVolumes(std::vector<RefPtr<VolumeInfo>>& volumes);
    // Describes the volume that holds the path, or its nearest existing ancestor.
    static bool GetVolumeInfoForPath(const std::string& path, VolumeInfo& info);
    // Unmounts the volume mounted at the path, unless it is busy or this program holds a volume
    // lock on it; true on success.
    static bool unmountVolumeAtPath(const char* path);

    // ---- Workspace and application launch (FileActionHelperWorkspace.cpp) ----

    enum ELaunchAppMode {
        // Launching with raised rights is not offered here; asking for it stops the program.
        WithElevatedPermissions = 1,
        // After a successful launch, wait until the program has ended.
        WaitForExit = 2,
    };

    // Clears the set and puts in the system's own top-level folders (lower-case); always true.
    static bool GetSystemPaths(std::set<std::string>& paths);
    // Whether the path, less trailing slashes and lower-cased, is the volumes folder.
    static bool DoesFolderMatchVolumeParent(const std::string& path);
    // Opens the address with the default handler of its scheme.
    static bool OpenUrl(const std::string& url);
    static bool OpenFileInNativeApp(const std::string& path);
    // Shows the item in the file manager.
    static bool ViewFileInShell(const std::string& path);
    static bool DeleteFileToTrash(const std::string& path);
    // The short name of the user this process runs as; always true.
    static bool GetUserName(std::string& name);
    static bool LaunchAppWithArguments(const std::string& appPath,
                                       const std::vector<std::string>& arguments, int mode);
    // Starts the program with every argument in its place, no shell. With WaitForExit, waits for
    // it and sets `exitCode` to its exit status (128 plus the signal number when a signal ended
    // it). True when it started.
    static bool LaunchAppWithArgumentsEx(const std::string& appPath,
                                         const std::vector<std::string>& arguments, int mode,
                                         int* exitCode = nullptr);
};

}  // namespace ZT
