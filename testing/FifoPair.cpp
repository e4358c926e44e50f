/*
 * Makes a private temporary folder with two FIFOs in it and empties and removes that folder on
 * destruction.
 */
#include "testing/FifoPair.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ZT {
namespace test {

FifoPair::FifoPair(const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* root = getenv("TARNBY_ROOT");
        base = root != nullptr && *root != '\0' ? root : "/tmp";
    }
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null byte.
    std::vector<char> pattern(base.begin(), base.end());
    const std::string suffix = "/fifo.XXXXXX";
    pattern.insert(pattern.end(), suffix.begin(), suffix.end());
    pattern.push_back('\0');
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    // Set before the FIFOs are made, so the destructor also clears up when mkfifo fails.
    _folder = pattern.data();
    _toPeer = _folder + "/to-peer";
    _fromPeer = _folder + "/from-peer";
    _valid = mkfifo(_toPeer.c_str(), 0600) == 0 && mkfifo(_fromPeer.c_str(), 0600) == 0;
}

FifoPair::~FifoPair() {
    if (_folder.empty()) {
        return;
    }
    // rmdir removes only an empty folder, so its entries go first.
    if (DIR* dir = opendir(_folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                unlink(path(name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(_folder.c_str());
}

}  // namespace test
}  // namespace ZT
