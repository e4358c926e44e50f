#pragma once

#include <sys/types.h>

#include <string>

struct stat;

namespace ZT {

// A folder opened once without following a link anywhere in its path, and every file operation
// named relative to it. What a privileged program does in a folder that another user can change
// goes through one of these: the user may rename or swap the path's components afterwards, but
// never the folder the handle holds, and a name inside it is one plain component that is never
// followed when it is a link.
//
// Opening uses openat2 with RESOLVE_NO_SYMLINKS where the kernel has it, else opens the path one
// component at a time with O_NOFOLLOW. Every method returns false or -1 with errno set on failure;
// a name that is not one plain component fails with EINVAL.
class DirectoryHandle {
  public:
    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;

    // Opens an absolute path as a folder; a link at any component fails it with ELOOP (or
    // ENOTDIR for a link at the last one, as O_NOFOLLOW|O_DIRECTORY reports it).
    static DirectoryHandle open(const std::string& path);
    // Opens a folder inside this one, not following a link in its place.
    DirectoryHandle openFolder(const std::string& name) const;

    bool valid() const { return _fd >= 0; }
    int fd() const { return _fd; }
    // The held folder's own status (fstat).
    bool status(struct stat& info) const;
    // The entry's status without following it (fstatat with AT_SYMLINK_NOFOLLOW).
    bool entryStatus(const std::string& name, struct stat& info) const;

    // Opens an existing entry with the flags given; O_NOFOLLOW and O_CLOEXEC are always added.
    // A descriptor the caller owns, or -1.
    int openFile(const std::string& name, int flags) const;
    // Creates a new file that nothing stood at (O_CREAT|O_EXCL|O_NOFOLLOW), open for writing.
    int createFile(const std::string& name, mode_t mode) const;
    // Creates a new file under a fresh random name "<prefix>XXXXXX"; the name chosen in `name`.
    int createUniqueFile(const std::string& prefix, mode_t mode, std::string& name) const;
    bool makeFolder(const std::string& name, mode_t mode) const;
    // Renames within this folder; `replace` false fails with EEXIST when `to` exists.
    bool rename(const std::string& from, const std::string& to, bool replace = true) const;
    // Moves an entry of this folder into another handle's folder (same file system).
    bool moveTo(const std::string& from, const DirectoryHandle& target, const std::string& to,
                bool replace = true) const;
    // Owner and mode of the entry itself, never of what a link names.
    bool changeOwner(const std::string& name, uid_t owner, gid_t group) const;
    bool changeMode(const std::string& name, mode_t mode) const;
    // Removes a file or link (not a folder); removeFolder removes an empty folder.
    bool remove(const std::string& name) const;
    bool removeFolder(const std::string& name) const;

    // True for one plain path component: not empty, no "/", no NUL, not "." or "..".
    static bool isPlainName(const std::string& name);

  private:
    explicit DirectoryHandle(int fd) : _fd(fd) {}

    int _fd = -1;
};

}  // namespace ZT
