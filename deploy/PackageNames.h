#pragma once

#include <string>

namespace ZT {

// A package file's name without its last extension ("com.tarnby.sorrel.pkg" gives
// "com.tarnby.sorrel"), which names the package; a name whose only dot leads it is its own stem.
std::string PackageStem(const std::string& fileName);

}  // namespace ZT
