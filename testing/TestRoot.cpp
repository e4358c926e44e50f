/*
 * Gives a test process a temporary folder to use as its file-system root and home. setUp() must
 * come first: it makes the folder, keeps its path in one process-wide string and exports it
 * through the environment. The other methods build their paths on that string, and tearDown()
 * deletes the tree and empties the string.
 */
#include "testing/TestRoot.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZT {
namespace test {
namespace {

std::string g_root;

void makeDir(const std::string& p) {
    // A folder that is already there counts as success, since writeSystemFile() walks over the
    // same parents again.
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create test folder " + p);
    }
}

int removeEntry(const char* p, const struct stat*, int, struct FTW*) {
    return ::remove(p);
}

}  // namespace

void TestRoot::setUp() {
    // Short, so that socket paths below it stay well under the 108-byte limit.
    char tmpl[] = "/tmp/tz.XXXXXX";
    if (!::mkdtemp(tmpl)) {
        throw std::runtime_error("mkdtemp failed");
    }
    g_root = tmpl;
    makeDir(g_root + "/tmp");
    makeDir(home());
    const std::pair<const char*, const char*> xdg[] = {
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    // mkdir makes one level at a time, so the parent of share and state comes first.
    makeDir(home() + "/.local");
    for (const auto& entry : xdg) {
        const std::string dir = home() + entry.second;
        makeDir(dir);
        ::setenv(entry.first, dir.c_str(), 1);
    }
    ::setenv("TARNBY_ROOT", g_root.c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
}

void TestRoot::tearDown() {
    if (g_root.empty() || ::getenv("TARNBY_KEEP_TEST_ROOT")) {
        return;
    }
    ::nftw(g_root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    g_root.clear();
}

const std::string& TestRoot::path() { return g_root; }

std::string TestRoot::home() { return g_root + "/home"; }

std::string TestRoot::makeFolder(const std::string& name) {
    const std::string dir = g_root + "/" + name;
    makeDir(dir);
    return dir;
}

void TestRoot::writeSystemFile(const std::string& systemPath, const std::string& text) {
    std::string folder = g_root;
    // For "/etc/machine-id" the search from index 1 skips the leading slash and finds the one at
    // 4, so "/etc" is made and the last piece is left for the file.
    for (size_t slash = systemPath.find('/', 1); slash != std::string::npos;
         slash = systemPath.find('/', slash + 1)) {
        folder = g_root + systemPath.substr(0, slash);
        makeDir(folder);
    }
    std::ofstream out(g_root + systemPath, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write test file " + systemPath);
    }
}

}  // namespace test
}  // namespace ZT
