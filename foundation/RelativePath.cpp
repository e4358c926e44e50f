/*
 * Judges relative paths and link targets from their text alone, without asking the file system. A
 * private splitter keeps the empty components, and its callers drop them along with ".".
 * NormaliseRelativePath() rejoins what SplitRelativePath() accepts, while link targets get their
 * own check because they may begin with "..".
 */
#include "foundation/RelativePath.h"

#include <cstring>

namespace ZT {

namespace {

bool isDivider(char c, bool backslashDivides) {
    return c == '/' || (backslashDivides && c == '\\');
}

// Every component, empty ones included, of a text without NUL.
std::vector<std::string> components(const std::string& path, bool backslashDivides) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (isDivider(c, backslashDivides)) {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // The last component has no divider after it, so it is added here: "a/" gives "a" and "", and
    // an empty text gives one empty component.
    parts.push_back(std::move(part));
    return parts;
}

}  // namespace

bool SplitRelativePath(const std::string& path, bool backslashDivides,
                       std::vector<std::string>& out) {
    out.clear();
    if (path.empty() || isDivider(path[0], backslashDivides) ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    for (auto& part : components(path, backslashDivides)) {
        if (part == "..") {
            out.clear();
            return false;
        }
        if (!part.empty() && part != ".") {
            out.push_back(std::move(part));
        }
    }
    // A path such as "./" passes the loop but names nothing, so it is refused too.
    return !out.empty();
}

std::string NormaliseRelativePath(const std::string& path, bool backslashDivides) {
    std::vector<std::string> parts;
    std::string joined;
    if (!SplitRelativePath(path, backslashDivides, parts)) {
        return joined;
    }
    for (const auto& part : parts) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += part;
    }
    return joined;
}

bool LinkTargetStaysInside(const std::vector<std::string>& linkPath, const std::string& target) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos ||
        linkPath.empty()) {
        return false;
    }
    // The link's folders are real folders (made without following links), so leading ".." climb
    // exactly as written; a ".." after a name could climb out of wherever a link led.
    size_t climbs = 0;
    bool descended = false;
    // Only "/" divides a target; a backslash counts as part of a name.
    for (const auto& part : components(target, false)) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (descended) {
                return false;
            }
            ++climbs;
        } else {
            descended = true;
        }
    }
    // The link's own name is no folder to climb out of, hence the minus one. For a link at a/b/c,
    // "../../x" climbs 2 and is accepted, while "../../../x" climbs 3 and is refused. The size is
    // at least 1 here, so the subtraction cannot wrap.
    return climbs <= linkPath.size() - 1;
}

}  // namespace ZT
