#pragma once

#include <string>
#include <vector>

namespace ZT {

// Paths that come from outside (archive entries, manifests) and are meant to stay inside a folder.
// A path is accepted only when it is relative, holds no NUL and never climbs with "..": empty and
// "." components are dropped. With `backslashDivides`, "\" divides components as "/" does.
// False (components emptied) when the path is refused or names no component at all.
bool SplitRelativePath(const std::string& path, bool backslashDivides,
                       std::vector<std::string>& components);

// The accepted path as components joined by "/"; empty when it is refused.
std::string NormaliseRelativePath(const std::string& path, bool backslashDivides);

// Whether a symbolic link at `linkPath` (accepted components, relative to a root folder) pointing
// at `target` resolves inside that root: the target is relative, its ".." components come only
// first and climb no higher than the link's own folder, and nothing in it is NUL.
bool LinkTargetStaysInside(const std::vector<std::string>& linkPath, const std::string& target);

}  // namespace ZT
