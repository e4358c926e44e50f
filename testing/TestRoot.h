#pragma once

#include <string>

namespace ZT {
namespace test {

// Every test process runs under a fresh root of its own: TARNBY_ROOT, HOME and the XDG folders
// point into a short temporary folder that is removed when the process ends, so tests never touch
// the real system and can run in parallel.
class TestRoot {
  public:
    // Creates the folder and points the environment at it.
    static void setUp();
    // Removes the folder (kept when TARNBY_KEEP_TEST_ROOT is set, for debugging).
    static void tearDown();

    // The root folder, without a trailing slash.
    static const std::string& path();
    // HOME inside the root.
    static std::string home();
    // A new empty folder inside the root, for one test's own files.
    static std::string makeFolder(const std::string& name);
    // Writes the text to the system path ("/etc/machine-id") under the root, making its folders.
    static void writeSystemFile(const std::string& systemPath, const std::string& text);
};

}  // namespace test
}  // namespace ZT
