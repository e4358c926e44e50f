/*
 * Cuts a file name at its last dot, keeping ".pkg" whole rather than empty.
 */
#include "deploy/PackageNames.h"

namespace ZT {

std::string PackageStem(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

}  // namespace ZT
