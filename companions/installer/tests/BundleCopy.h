#pragma once

#include <filesystem>
#include <string>

namespace ZT {
namespace test {

// The installer's runnable prefix as the build laid it out (bin/, share/).
inline std::filesystem::path BuiltInstallerPrefix() {
    return std::filesystem::path(INSTALLER_PROGRAM).parent_path().parent_path();
}

inline std::filesystem::path BuiltInstallerResources() {
    return BuiltInstallerPrefix() / "share" / "tarnby-service-installer";
}

// The folder tree again at `to`, its files as links to the originals: a copy a test may alter by
// adding, removing or replacing files, without copying the archives' bytes.
inline void LinkTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else {
            fs::create_symlink(fs::absolute(entry.path()), target);
        }
    }
}

// Replaces a link of such a copy with a copy of its file, so that the test may change its bytes.
inline void MakeOwnCopy(const std::filesystem::path& link) {
    namespace fs = std::filesystem;
    const fs::path original = fs::read_symlink(link);
    fs::remove(link);
    fs::copy_file(original, link);
}

}  // namespace test
}  // namespace ZT
