#pragma once

#include <string>

namespace ZT {

// The one way the catalogue deletes a path as root (files recorded for an installed product, items
// of the downloads folder): the tree goes without a symbolic link ever being followed, also when
// one is swapped in while it is being walked (a link itself is removed, its target stays).
//
// Refused, and left alone: relative paths and paths with ".." or "." components, the root
// folder, paths of fewer than two components below it, and the base folders that
// PlatformLocations names (system, shared, program and per-user folders).
namespace RecordedPathRemoval {

// Paths below the root folder must name at least this many components.
constexpr size_t kMinComponents = 2;

// True when the path may not be removed, with the reason.
bool isRefused(const std::string& path, std::string& reason);
// 0 when the path is gone (or was not there); otherwise an error number, EPERM for a refused
// path, and the reason.
int remove(const std::string& path, std::string& reason);

}  // namespace RecordedPathRemoval
}  // namespace ZT
