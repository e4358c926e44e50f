#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"

namespace ZT {
namespace test {

// A system path under the test's root folder.
inline std::string rooted(const std::string& path) {
    return PlatformLocations::getSystemPath(path);
}

// Writes the file, making its folders.
inline void writeTestFile(const std::string& path, const std::string& text = "content") {
    ZTL::FileUtils::Makedirs(ZTL::FileUtils::Dirname(path));
    std::ofstream(path) << text;
}

// Anything at the path, a dangling link included.
inline bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace test
}  // namespace ZT
