#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Plenora {

// What a scan of the disk looked at, noted as it looked: each path's identity, size, mode and
// change times (or its absence). A later check proves the scan would read the same again, so
// its result can stand in for a new scan. Stamps are only trusted once they are older than the
// file system's time granularity: two changes within one tick can leave the same stamps, so a
// scan that saw a recent stamp proves nothing and must be repeated.
class ScanWitness {
  public:
    // Nanoseconds since the epoch on the file systems' clock.
    using Clock = int64_t (*)();
    // Coarse enough for every file system the folders may be on (two-second stamps included),
    // with room for the kernel's coarse clock lagging the real one.
    static constexpr int64_t kSettleNanos = 3'000'000'000;

    static int64_t RealClock();

    explicit ScanWitness(Clock clock = &RealClock) : _clock(clock) {}

    // Reads a value the scan's paths are made from besides the disk (a setting, the root).
    using Input = std::string (*)();

    // Notes the path as it is now (call before reading it). Links are followed, as reads do.
    // A path already noted keeps its first look: any change since shows against that one.
    void note(const std::string& path);
    // Notes the value the input gives now; an input already noted keeps its first value.
    void noteInput(Input input);

    // Whether every input still gives its noted value, every path still looks as noted and
    // nothing noted was too recent to prove. Each input is read and each path looked at once.
    bool unchanged() const;

  private:
    struct Look {
        std::string path;
        bool found = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        uint32_t mode = 0;
        int64_t size = 0;
        int64_t modified = 0;  // nanoseconds
        int64_t changed = 0;   // nanoseconds
        bool operator==(const Look& other) const;
    };
    static Look look(const std::string& path);

    Clock _clock;
    std::vector<Look> _looks;
    std::vector<std::pair<Input, std::string>> _inputs;
    bool _settled = true;
};

}  // namespace Plenora
