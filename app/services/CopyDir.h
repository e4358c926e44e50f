#pragma once

#include <string>

// Copies the folder tree `source` into the new folder `destination`: regular files and real
// folders only (links are skipped, so a link loop cannot recurse), never replacing a file.
// Problems are written to the standard error stream. False when the source is not a folder, the
// destination exists or cannot be made, or a sub-folder fails; a single file that fails is
// reported and skipped.
bool CopyDir(const std::string& source, const std::string& destination);
