// Deleting a 20,000-entry tree the way root deletes here (no link followed, unlinkat from folder
// descriptors) against the rm tool, each on a fresh copy of the same tree, in the same run. The
// figure that counts is the ratio printed at the end (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "model/FileUtils.h"
#include "testing/BenchRatio.h"

// POSIX leaves this declaration to the program; it hands the child process our own environment.
extern char** environ;

namespace {

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 20;
constexpr int kFilesPerFolder = 48;
constexpr int kLinksPerFolder = 1;
// 20 + 400 folders, 400 * (48 files + 1 link): 20,020 entries.
constexpr int kEntries =
    kTopFolders + kTopFolders * kSubFolders * (1 + kFilesPerFolder + kLinksPerFolder);

// Runs a program and waits for it; true only for a normal exit with status 0, so a child killed by
// a signal counts as failed. posix_spawn does not search PATH, so the first argument must be a
// full path.
bool run(const std::vector<const char*>& argv) {
    std::vector<char*> args;
    for (const char* a : argv) {
        args.push_back(const_cast<char*>(a));
    }
    // The argument array must end in a null pointer, which is how the child finds its length.
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds the source tree that each round copies. The copies are made beside it in the same
// temporary folder, so the destructor also clears away one that a failed round left behind.
struct Fixture {
    Fixture() {
        const char* base = std::getenv("TMPDIR");
        folder = std::string(base != nullptr ? base : "/tmp") + "/tarnby-deletebench-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // buffer; afterwards folder holds the real name.
        if (::mkdtemp(&folder[0]) == nullptr) {
            std::abort();
        }
        tree = folder + "/tree";
        ::mkdir(tree.c_str(), 0755);
        for (int t = 0; t < kTopFolders; ++t) {
            const std::string top = tree + "/top" + std::to_string(t);
            ::mkdir(top.c_str(), 0755);
            for (int s = 0; s < kSubFolders; ++s) {
                const std::string sub = top + "/sub" + std::to_string(s);
                ::mkdir(sub.c_str(), 0755);
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    // The stream is a temporary, closed at the end of the statement, so only one
                    // of these files is open at a time.
                    std::ofstream(sub + "/file" + std::to_string(f) + ".dat")
                        << "payload " << t << ' ' << s << ' ' << f << '\n';
                }
                for (int l = 0; l < kLinksPerFolder; ++l) {
                    const std::string link = sub + "/link" + std::to_string(l);
                    // The link points to a real folder outside the tree, so a delete has to remove
                    // the link itself and not descend through it.
                    if (::symlink("/etc", link.c_str()) != 0) {
                        std::abort();
                    }
                }
            }
        }
    }
    ~Fixture() { ZTL::FileUtils::DeleteNoFollow(folder); }

    std::string folder;
    std::string tree;
};

// Built on first use. deleteCopies calls this ahead of its loop, so building the tree is not
// timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The callable gets a path and returns true on success. Both benchmarks go through this one loop,
// so they differ only in how they delete.
template <class Delete>
void deleteCopies(benchmark::State& state, Delete remove) {
    Fixture& f = fixture();
    int round = 0;
    for (auto _ : state) {
        // Only the delete is timed. Each round has its own name, copy0 to copy6 for seven
        // iterations, because cp would put the tree inside a folder that already exists.
        state.PauseTiming();
        const std::string copy = f.folder + "/copy" + std::to_string(round++);
        if (!run({"/bin/cp", "-a", f.tree.c_str(), copy.c_str()})) {
            state.SkipWithError("copy failed");
            // The benchmark library expects the loop to be left after SkipWithError.
            break;
        }
        state.ResumeTiming();
        if (!remove(copy)) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    state.counters["entries"] = kEntries;
}

void BM_RmTool(benchmark::State& state) {
    deleteCopies(state, [](const std::string& path) {
        return run({"/bin/rm", "-rf", path.c_str()});
    });
}

void BM_DeleteNoFollow(benchmark::State& state) {
    deleteCopies(state,
                 [](const std::string& path) { return ZTL::FileUtils::DeleteNoFollow(path) == 0; });
}

// Real time is needed because rm works in a child process, whose CPU time is not charged to this
// one. The iteration count and the time kind become part of the run's name, which main looks up.
BENCHMARK(BM_RmTool)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_DeleteNoFollow)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                // The accumulated time is the total in seconds over all iterations: 1.4 s over 7
                // gives 0.2 s per delete.
                seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& s = reporter.seconds;
    // These strings must match the registrations exactly; changing Iterations(7) there without
    // changing them here would silently drop the ratio.
    const char* ours = "BM_DeleteNoFollow/iterations:7/real_time";
    const char* rm = "BM_RmTool/iterations:7/real_time";
    // Either run may be absent, for instance under a benchmark filter. count is asked first
    // because operator[] would insert a zero entry.
    if (s.count(ours) && s.count(rm) && s[rm] > 0) {
        std::printf("tree: %d entries\n", kEntries);
        ZT::test::PrintRatio("DeleteNoFollow / rm -rf, time", s[ours] * 1000, s[rm] * 1000, "ms",
                             ZT::test::RatioGoal::AtMost(1.5));
    }
    return 0;
}
