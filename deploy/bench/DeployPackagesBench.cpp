// One package of 2,000 small files and one 256 MiB file through the engine's DeployPackages
// (validate, extract, place with stashing, receipt; service calls off), against unzip plus
// cp -a of the same archive into the same target, in the same run. The figure that counts is the
// ratio of the medians printed after the table.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deploy/Deploy.h"
#include "deploy/package/SystemDirs.h"
#include "model/FileUtils.h"
#include "testing/MedianRatioReporter.h"
#include "testing/ZipBuilder.h"

extern char** environ;

namespace {

// The small files add up to about 8 MB, so they weigh on the work done per file, while the large
// one weighs on throughput.
constexpr int kSmallFiles = 2000;
constexpr size_t kSmallBytes = 4 << 10;
constexpr size_t kLargeBytes = 256u << 20;

// The source paths must match the names the fixture puts into the archive, and the sysdir must be
// the one target is taken from, or the rounds would clean up the wrong folder.
const char kManifest[] =
    R"(<ztmanifest version="1.0.0" product="com.tarnby.bench" productversion="1.0"><contents>)"
    R"(<payload id="small" type="resource" deployment="sysdir" os="*"><sysdir type="appsupport"/>)"
    R"(<source>Bench/small</source></payload>)"
    R"(<payload id="large" type="resource" deployment="sysdir" os="*"><sysdir type="appsupport"/>)"
    R"(<source>Bench/large.bin</source></payload></contents></ztmanifest>)";

// A nonzero return stops the walk, so the first entry that cannot be removed ends it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// FTW_DEPTH visits a folder after its contents, so it is empty when its turn comes. FTW_PHYS
// reports links as links, so their targets stay untouched.
void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

// Takes the list by value so that it can append the closing null pointer itself.
bool run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()),
                      environ) != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The order inside matters: the environment is set before the target path is asked for and before
// any engine exists. The destructor removes the root and with it the archive and everything
// deployed below it.
struct Fixture {
    Fixture() {
        // The whole system lies under a root of the benchmark's own.
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr ? base : "/tmp") + "/tarnby-deploybench-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            std::abort();
        }
        root = pattern;
        ::setenv("TARNBY_ROOT", root.c_str(), 1);
        ::mkdir((root + "/tmp").c_str(), 0755);
        ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        // The fixed seed gives the same sequence on each run, so timings from different runs
        // concern the same bytes.
        std::mt19937 random(7);
        ZT::test::ZipBuilder builder;
        builder.file("bench_ztmanifest.xml", kManifest);
        for (int i = 0; i < kSmallFiles; ++i) {
            std::string data(kSmallBytes, '\0');
            for (char& c : data) {
                // Letters carry under five bits of information per byte and so leave deflate
                // something to gain, unlike the large file's full random bytes.
                c = static_cast<char>('a' + random() % 26);
            }
            // Spreads the files over 20 folders of 100 each; file 45 becomes d5/f45.
            builder.file("Bench/small/d" + std::to_string(i % 20) + "/f" + std::to_string(i), data);
        }
        ZT::test::ZipEntrySpec large;
        large.name = "Bench/large.bin";
        large.data.resize(kLargeBytes);
        // Fills four bytes per step. The bound keeps the last copy inside the buffer, and as the
        // size is a multiple of four no tail is left unfilled.
        for (size_t i = 0; i + 4 <= kLargeBytes; i += 4) {
            const uint32_t r = random();
            std::memcpy(&large.data[i], &r, 4);
        }
        large.deflate = false;  // packagers store what does not compress
        builder.add(large);
        archive = root + "/com.tarnby.bench.zip";
        if (!builder.write(archive)) {
            std::abort();
        }
        target = ZT::SystemDirs::GetPath(ZT::kSystemDir_appsupport);
    }
    ~Fixture() { removeTree(root); }

    std::string root;
    std::string archive;
    std::string target;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The baseline: unpack into a scratch folder, then copy both payloads to the target. Scratch and
// target are removed with the clock stopped, so every round starts without them, and unzip has no
// existing file to ask about.
void BM_UnzipAndCopy(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string scratch = f.root + "/scratch";
    for (auto _ : state) {
        // Needed in each round, since the cleanup removes the target folder itself; cp needs it to
        // exist to take two sources.
        ZTL::FileUtils::Makedirs(f.target);
        if (!run({"/usr/bin/unzip", "-q", f.archive.c_str(), "-d", scratch.c_str()}) ||
            !run({"/bin/cp", "-a", (scratch + "/Bench/small").c_str(),
                  (scratch + "/Bench/large.bin").c_str(), (f.target + "/").c_str()})) {
            state.SkipWithError("unzip or cp failed");
            break;
        }
        state.PauseTiming();
        removeTree(scratch);
        removeTree(f.target);
        state.ResumeTiming();
    }
}

// The engine is built once, outside the timed loop, and BeginRun opens each round before the
// deployment. Anything but an installed result ends the benchmark with the engine's message.
void BM_DeployPackages(benchmark::State& state) {
    Fixture& f = fixture();
    ZT::Deploy engine(ZT::Deploy::Options(), nullptr);
    for (auto _ : state) {
        engine.BeginRun();
        const ZT::DeployResult result = engine.DeployPackages({f.archive}, false);
        if (result.result != ZT::kResult_installed) {
            state.SkipWithError(("deploy failed: " + result.message).c_str());
            break;
        }
        state.PauseTiming();
        removeTree(f.target);
        state.ResumeTiming();
    }
}

// Three repetitions of three iterations give three results to take a median from, so a single slow
// one does not decide the ratio. Real time is used because unzip and cp run as child processes.
BENCHMARK(BM_UnzipAndCopy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->UseRealTime();
// Keep these settings equal to those of the baseline, as the two are compared directly.
BENCHMARK(BM_DeployPackages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the archive and sets the environment up front; otherwise the benchmark that happens
    // to run first would do it.
    fixture();
    // The names must be those of the registered functions, or the reporter has no pair to compare.
    ZT::test::MedianRatioReporter reporter({{"BM_DeployPackages", "BM_UnzipAndCopy"}}, 1.5);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
