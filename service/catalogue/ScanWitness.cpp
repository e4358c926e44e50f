/*
 * Records the state of paths and input values during a scan, and later tells whether they are all
 * still the same. A scan calls note and noteInput as it goes; unchanged then repeats each look and
 * compares. One recent stamp spoils the whole witness for good.
 */
#include "service/catalogue/ScanWitness.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <utility>

namespace Plenora {
namespace {

int64_t nanos(const timespec& t) {
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2,000,000,005.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int64_t ScanWitness::RealClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanos(now);
}

bool ScanWitness::Look::operator==(const Look& other) const {
    // The path is left out, as unchanged compares two looks at the same one.
    return found == other.found && device == other.device && inode == other.inode &&
           mode == other.mode && size == other.size && modified == other.modified &&
           changed == other.changed;
}

ScanWitness::Look ScanWitness::look(const std::string& path) {
    Look seen;
    seen.path = path;
    struct stat st;
    // Any failure of stat counts as absent and leaves the zero defaults, so two failed looks
    // compare equal.
    if (::stat(path.c_str(), &st) == 0) {
        seen.found = true;
        seen.device = st.st_dev;
        seen.inode = st.st_ino;
        seen.mode = st.st_mode;
        seen.size = st.st_size;
        seen.modified = nanos(st.st_mtim);
        seen.changed = nanos(st.st_ctim);
    }
    return seen;
}

void ScanWitness::note(const std::string& path) {
    // Scans of several applications look at the same folders; a few paths, so a plain search.
    if (std::any_of(_looks.begin(), _looks.end(),
                    [&path](const Look& noted) { return noted.path == path; })) {
        return;
    }
    Look seen = look(path);
    // Stamps from the future count as recent too: the clock may have been set back.
    if (seen.found &&
        (seen.modified > _clock() - kSettleNanos || seen.changed > _clock() - kSettleNanos)) {
        // With the 3 s limit, a stamp 2 s old lands here and one 4 s old does not. Nothing sets
        // the flag back.
        _settled = false;
    }
    _looks.push_back(std::move(seen));
}

void ScanWitness::noteInput(Input input) {
    if (std::none_of(_inputs.begin(), _inputs.end(),
                     [input](const auto& noted) { return noted.first == input; })) {
        _inputs.emplace_back(input, input());
    }
}

bool ScanWitness::unchanged() const {
    // Decided before any input or disk is read.
    if (!_settled) {
        return false;
    }
    for (const auto& noted : _inputs) {
        if (noted.first() != noted.second) {
            return false;
        }
    }
    for (const Look& noted : _looks) {
        if (!(look(noted.path) == noted)) {
            return false;
        }
    }
    return true;
}

}  // namespace Plenora
