#pragma once

#include <string>

namespace ZT {

// The licence agreement the bundle carries ("ZTS_license.rtf" in its resources).
class LicenceFile {
  public:
    static constexpr const char* kResourceName = "ZTS_license.rtf";
    static constexpr unsigned kFileMode = 0644;

    // Its path; empty when the bundle lacks it.
    static std::string ResourcePath();
    // Its bytes; false when the bundle lacks it or it cannot be read.
    static bool Read(std::string& bytes);

    // Copies the licence to the destination, never replacing a file there: the bytes go to a
    // temporary file in the destination's folder, which is then linked into place whole. 0, or
    // the error number (EEXIST when the destination exists, ENOENT without the licence).
    static int CopyTo(const std::string& destination);
};

// Files a copy of the licence at the path; an existing file stays as it is. The error number, 0
// on success.
int MacStoreEula(const std::string& destination);

}  // namespace ZT
