// Any bytes read as a zip archive from memory: listing, reading one entry into memory and
// extracting everything into a temporary folder must never crash, and nothing may land outside
// that folder or point out of it.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZipUtils.h"

namespace {

// Small caps keep one run fast; the limits themselves are what is under test.
constexpr uint64_t kMaxEntryBytes = 1 << 20;

std::string g_base;
std::string g_target;
std::string g_realTarget;
bool g_escaped = false;

int check(const char* path, const struct stat* st, int type, struct FTW*) {
    const std::string p = path;
    if (p != g_base && p.compare(0, g_target.size(), g_target) != 0) {
        g_escaped = true;  // something next to the target
    }
    if (type == FTW_SL) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved) != nullptr &&
            std::string(resolved).compare(0, g_realTarget.size(), g_realTarget) != 0) {
            g_escaped = true;
        }
    }
    return 0;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::chmod(path, 0700);
    return ::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ziputils::unzipper archive;
    archive.setLimits({1000, ziputils::unzipper::kMaxNameBytes});
    if (!archive.openMemory(data, size)) {
        return 0;
    }
    const std::vector<std::string> files = archive.getFilenames();
    archive.getFolders();
    std::string manifest = files.empty() ? std::string() : files.front();
    for (const auto& name : files) {
        if (name.size() >= 15 && name.compare(name.size() - 15, 15, "_ztmanifest.xml") == 0) {
            manifest = name;
            break;
        }
    }
    if (archive.openEntry(manifest)) {
        std::vector<char> bytes;
        archive.writeToVector(bytes, kMaxEntryBytes);
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/zipfuzz-XXXXXX";
    if (::mkdtemp(&base[0]) == nullptr) {
        return 0;
    }
    g_base = base;
    g_target = base + "/t";
    g_escaped = false;
    archive.extractAll(g_target);
    char resolved[PATH_MAX];
    g_realTarget = ::realpath(g_target.c_str(), resolved) != nullptr ? resolved : g_target;
    ::nftw(base.c_str(), check, 16, FTW_PHYS);
    ::nftw(base.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (g_escaped) {
        __builtin_trap();
    }
    return 0;
}
