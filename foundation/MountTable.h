#pragma once

#include <string>
#include <vector>

namespace ZT {

// One line of the kernel's mount table (proc(5), mountinfo).
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system mounted here ("/" for all of it)
    std::string mountPoint;  // unescaped
    std::string mountOptions;
    std::string fsType;  // with any subtype, as "fuse.sshfs"
    std::string source;  // unescaped; "none" and the like for virtual file systems
    std::string superOptions;

    bool isReadOnly() const;
    bool operator==(const MountEntry& other) const;
};

// Reads the mount table of this process's mount namespace.
class MountTable {
  public:
    static constexpr const char* kDefaultMountInfoPath = "/proc/self/mountinfo";
    // A mount table larger than this is not a mount table.
    static constexpr size_t kMaxMountInfoSize = 16 * 1024 * 1024;

    // Parses mountinfo text into entries, appending every line that reads; false when any
    // non-empty line does not.
    static bool Parse(const std::string& text, std::vector<MountEntry>& entries);
    // Reads and parses the file at `path` (the process-wide mountinfo path when empty); false
    // when it cannot be read or does not parse.
    static bool Read(std::vector<MountEntry>& entries, const std::string& path = std::string());

    // The file read in place of /proc/self/mountinfo, so that tests can point at a fixture.
    static void SetMountInfoPath(const std::string& path);
    static std::string GetMountInfoPath();

    // Undoes the kernel's octal escapes (\040 for a space, \011, \012, \134).
    static std::string Unescape(const std::string& text);
};

}  // namespace ZT
