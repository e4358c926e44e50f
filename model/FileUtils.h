#pragma once

#include <string>
#include <vector>

namespace ZTL {

extern const char* const kPathSeparator;
// The mount folder of further volumes on the original platform; only GetVolume uses it.
extern const char* const kVolumesPrefix;

// File-system helpers of the shared client library. Paths are UTF-8 byte strings divided by "/".
// Int results are 0 for success; error texts go to the standard streams as noted.
namespace FileUtils {

// Follows links. The flag tells whether the path is a folder.
bool FileOrDirectoryExists(const std::string& path, bool* isDirectory = nullptr);
bool DirectoryExists(const std::string& path);
// Anything that exists and is not a folder.
bool FileExists(const std::string& path);

// ---- Path strings ----
std::string AppendFilePathComponent(const std::string& base, const std::string& component);
std::string StripTrailingPathSeparator(const std::string& path);
std::string Basename(const std::string& path);
std::string Dirname(const std::string& path);
// Shell pattern, ignoring letter case; "/" and leading dots are ordinary characters.
bool FileNameMatch(const std::string& pattern, const std::string& fileName);
// The text after the last "." of the base name; a name ending in "." is returned whole.
std::string GetSuffix(const std::string& path);
// The path cut before its last "." anywhere in it.
std::string StripSuffix(const std::string& path);
// The volume a path lies on by its prefix: "<prefix>Name/" or "/"; empty for relative paths.
std::string GetVolume(const std::string& path, const std::string& volumesPrefix);

// ---- Actions ----

// Makes the folder and its missing parents (mode 0755 less the creation mask); 0 or -1.
int Makedirs(const std::string& path);
// A new private folder (0700) "<directory>/<name cut to 30>-tmp<9 random characters>", created
// so that nobody else can take the name; empty when it cannot be made.
std::string GetUniqueTempPath(const std::string& name, const std::string& directory);
// Removes a file, a link (not what it points to) or a folder with its contents; 0 when done or
// nothing was there, otherwise the error number.
int Delete(const std::string& path);
// The components of an absolute path (empty ones dropped); false for a relative path, a NUL, or
// a "." or ".." component.
bool SplitAbsolutePath(const std::string& path, std::vector<std::string>& parts);
// The delete that root makes of paths it was told about: refuses (ELOOP) a path with a symbolic
// link in any folder component below the root folder, and removes the tree with unlinkat, never
// following a link (a link at the path itself goes, its target stays). The path must be absolute
// with no "." or ".." components, and neither the root folder nor one above it (EINVAL). 0 when
// done or nothing was there, otherwise the first error number met; the rest of the tree still goes.
int DeleteNoFollow(const std::string& path);
// Makes the folder and its missing parents with the mode (not reduced by the creation mask),
// refusing links in its components below the root folder as DeleteNoFollow does; 0 or the error
// number.
int MakedirsNoFollow(const std::string& path, unsigned mode);
// Opens the file with open(2) flags and mode, reaching it without following a link in any
// component below the root folder (O_NOFOLLOW is added for the file itself). The folder must
// exist. The descriptor, or -1 with errno set.
int OpenNoFollow(const std::string& path, int flags, unsigned mode);
// Replaces the file whole: writes a temporary file in the same folder, fsync, then rename; never
// through a link. The folder must exist. 0 or the error number.
int ReplaceFileNoFollow(const std::string& path, const std::string& content, unsigned mode);
// The same as Delete, whatever the flag says.
int DeleteFileOrDirectory(const std::string& path, bool recursive);
// Copies a file, link or folder tree with its modes and times, links as links; never writes
// through a link at the destination. Makes the destination's parent folder first. 0 or -1.
int Copy(const std::string& source, const std::string& destination);
// A symbolic link at linkPath pointing at target; 0 or the error number.
int MakeShortcut(const std::string& target, const std::string& linkPath);
// The whole file; -1 when the path is not a regular file or cannot be read (text untouched).
int ReadTextFile(const std::string& path, std::string& text);
// Lines split at line feeds, one final carriage return dropped from each.
int ReadTextFileLines(const std::string& path, std::vector<std::string>& lines);
// Numbers the path ("name-1.ext", "name-2.ext", ...) until it is free; false when that took
// more than 131071 candidates (the last one is stored all the same).
bool GetNewIncrementedPathname(std::string& path);
// Renames within one file system; across file systems copies, then deletes the source. False
// when any step failed (after a failed delete the destination holds the complete copy).
bool Move(const std::string& source, const std::string& destination);
// 32 lower-case hex digits; empty when the file cannot be opened or read.
std::string MD5Hash(const std::string& path);
// $TMPDIR, else /tmp below the root.
std::string GetTempDirectory();
std::string GetUserHomeDirectory();

}  // namespace FileUtils
}  // namespace ZTL
