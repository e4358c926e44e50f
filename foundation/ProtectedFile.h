#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ZT {

enum class ProtectedFileResult {
    kMissing,  // nothing at the path
    kRefused,  // something is there, but it is not to be trusted (see error)
    kRead,
};

// Reads a small file that settings or keys come from, trusting it only when nobody but its owner
// could have written it: a regular file (a symbolic link is not followed), owned by root or by
// this process's user, with none of `forbiddenModeBits` set, and at most `maxBytes` long.
ProtectedFileResult ReadProtectedFile(const std::string& path, size_t maxBytes,
                                      mode_t forbiddenModeBits, std::string& content,
                                      std::string& error);

}  // namespace ZT
