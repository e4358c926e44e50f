// Extracting a package-sized archive in process against the unzip tool on the same archive, each
// into a fresh folder, in the same run; and validating that archive against a small one with the
// same entries (validation reads only the directory and the manifest, so the two should match).
// The figures that count are the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "deploy/package/Package.h"
#include "foundation/Zip.h"
#include "testing/BenchRatio.h"
#include "testing/ZipBuilder.h"

// POSIX leaves this declaration to the program; runUnzip passes it on so that the tool runs with
// this process's environment.
extern char** environ;

namespace {

constexpr const char* kUnzipTool = "/usr/bin/unzip";
// Payload bytes in the large archive, without its manifest. The fixture cuts the last large file
// so that the sum is exactly 128 MiB.
constexpr uint64_t kUnpackedBytes = 128ull << 20;
// Sizes run from 1 KiB to just under 32 KiB, about 16.5 KiB on average, so the small files come to
// some 40 MiB and the large ones fill the rest.
constexpr int kSmallFiles = 2500;
constexpr size_t kSmallMin = 1 << 10;
constexpr size_t kSmallMax = 32 << 10;
constexpr size_t kLargeMin = 1 << 20;
constexpr size_t kLargeMax = 16 << 20;

// The two wildcard sources match the text/ and bin/ folders the fixture fills. Validate(false)
// looks the sources up in the archive, so renaming a folder there means changing it here too.
const char kManifest[] =
    R"(<ztmanifest version="1.0.0" product="com.tarnby.bench" productversion="1.0">)"
    R"(<contents><payload id="text" type="resource" deployment="sysdir"><sysdir type="appsupport"/>)"
    R"(<source>text/*</source></payload><payload id="bin" type="resource" deployment="sysdir">)"
    R"(<sysdir type="appsupport"/><source>bin/*</source></payload></contents></ztmanifest>)";

std::string makeFolder() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X in place, hence the writable string, which afterwards holds the
    // real folder name.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnby-zipbench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    return pattern;
}

// A non-zero result ends the nftw walk, so the first entry that cannot be removed stops the
// clean-up.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// FTW_DEPTH visits a folder after its contents, so remove() finds it empty; FTW_PHYS removes
// symbolic links themselves instead of following them.
void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

// Words, so that text compresses as source and resources do.
std::string textLike(size_t size, std::mt19937& random) {
    static const char* kWords[] = {"deploy ",  "payload ", "manifest ", "plugin ",
                                   "version ", "= ",       "{\n",       "}\n",
                                   "return ",  "folder ",  "0x1f ",     "path "};
    std::string out;
    // The loop may overshoot by up to eight characters, since the longest word has nine; the spare
    // room avoids a reallocation before the text is cut to size.
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
    }
    out.resize(size);
    return out;
}

// Data that deflate can hardly shrink, written four bytes at a time. A size that is no multiple of
// four ends in zero bytes: 10 gives eight random bytes and two zeros.
std::string randomLike(size_t size, std::mt19937& random) {
    std::string out(size, '\0');
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t r = random();
        std::memcpy(&out[i], &r, 4);
    }
    return out;
}

// Builds both archives once for the whole run. They share the manifest, the entry names and the
// compression choice and differ in entry contents. The folder is declared first because the
// archive paths are made from it, and the destructor removes it with everything in it.
struct Fixture {
    Fixture() : folder(makeFolder()) {
        // The fixed seed repeats the same sizes and contents in each run. The order of the draws
        // matters: an extra random() call changes everything after it.
        std::mt19937 random(42);
        ZT::test::ZipBuilder large;
        ZT::test::ZipBuilder small;
        large.file("bench_ztmanifest.xml", kManifest);
        small.file("bench_ztmanifest.xml", kManifest);
        uint64_t total = 0;
        auto add = [&](const std::string& name, size_t size, bool text) {
            ZT::test::ZipEntrySpec entry;
            entry.name = name;
            entry.data = text ? textLike(size, random) : randomLike(size, random);
            // Packagers store what does not compress; a few random files are deflated anyway.
            entry.deflate = text || random() % 8 == 0;
            large.add(entry);
            // The same entry goes into the small archive with one byte of data, so only the amount
            // of data separates the two when they are validated.
            entry.data = "x";
            small.add(entry);
            total += size;
        };
        for (int i = 0; i < kSmallFiles; ++i) {
            const size_t size = kSmallMin + random() % (kSmallMax - kSmallMin);
            // Two of three small files are text: 0 is binary, 1 and 2 are text, 3 is binary again.
            const bool text = i % 3 != 0;
            add(std::string(text ? "text/" : "bin/") + "d" + std::to_string(i % 40) + "/f" +
                    std::to_string(i),
                size, text);
        }
        // add() raises the total, which ends this loop. The last size is cut to what is left: with
        // 3 MiB missing, a draw of 9 MiB becomes a 3 MiB file, and the cut may go below kLargeMin.
        for (int i = 0; total < kUnpackedBytes; ++i) {
            const size_t size = std::min<uint64_t>(kLargeMin + random() % (kLargeMax - kLargeMin),
                                                   kUnpackedBytes - total);
            const bool text = i % 2 == 0;
            add(std::string(text ? "text/" : "bin/") + "large" + std::to_string(i), size, text);
        }
        files = large.entries().size();
        unpacked = total;
        largeZip = folder + "/large.ztpkg";
        smallZip = folder + "/small.ztpkg";
        if (!large.write(largeZip) || !small.write(smallZip)) {
            std::abort();
        }
    }
    ~Fixture() { removeTree(folder); }

    std::string folder;
    std::string largeZip;
    std::string smallZip;
    size_t files = 0;
    uint64_t unpacked = 0;
};

// Built on first use. The benchmarks call this before their timed loops, so creating the archives
// is not measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

bool runUnzip(const std::string& zip, const std::string& target) {
    const char* argv[] = {kUnzipTool, "-qq", zip.c_str(), "-d", target.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno. The cast is needed because its
    // argument type lacks the const.
    if (::posix_spawn(&pid, kUnzipTool, nullptr, nullptr, const_cast<char* const*>(argv),
                      environ) != 0) {
        return false;
    }
    int status = 0;
    // Only a normal exit with code 0 counts, so a run that unzip ends with a warning is a failure
    // too.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs one extractor on the large archive, each time into a new folder: out0, out1 and so on. A
// failed run leaves its partial folder to the fixture's destructor.
template <class Extract>
void extractInto(benchmark::State& state, Extract extract) {
    Fixture& f = fixture();
    int run = 0;
    for (auto _ : state) {
        const std::string target = f.folder + "/out" + std::to_string(run++);
        if (!extract(f.largeZip, target)) {
            state.SkipWithError("extraction failed");
            break;
        }
        // Removing thousands of files takes real time, so the clock stands still meanwhile; it
        // also keeps the disk from filling up over the iterations.
        state.PauseTiming();
        removeTree(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.unpacked));
    state.counters["files"] = static_cast<double>(f.files);
}

void BM_UnzipTool(benchmark::State& state) {
    extractInto(state, runUnzip);
}

void BM_ZipExtract(benchmark::State& state) {
    extractInto(state, [](const std::string& zip, const std::string& target) {
        return ZT::Zip::Extract(zip, target) == ZT::Zip::kExtractOk;
    });
}

void validate(benchmark::State& state, const std::string& zip) {
    for (auto _ : state) {
        // A new Package for each iteration, so nothing read by an earlier one can shorten the
        // next.
        ZT::Package package(zip);
        if (!package.Validate(false)) {
            state.SkipWithError("validation failed");
            break;
        }
    }
}

void BM_ValidateLarge(benchmark::State& state) {
    validate(state, fixture().largeZip);
}

void BM_ValidateSmall(benchmark::State& state) {
    validate(state, fixture().smallZip);
}

// Real time is needed because unzip works in a child process, whose CPU time is not this
// process's. The fixed count and the clock become part of the reported name, such as
// BM_UnzipTool/iterations:5/real_time, which main looks up: change both together.
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ZipExtract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// The minimum time also enters the name, as min_time:1.000.
BENCHMARK(BM_ValidateSmall)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ValidateLarge)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Keeps each benchmark's real time per iteration, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                // The accumulated time covers all iterations, so the quotient is seconds per
                // iteration. A repeated benchmark overwrites its earlier figure.
                seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
            }
        }
        // The base class prints the table, which would be missing without this call.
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
    const auto ratio = [&s](const char* a, const char* b) {
        // Zero stands for a missing figure. count() comes first because operator[] would insert an
        // empty entry.
        return s.count(a) && s.count(b) && s[b] > 0 ? s[a] / s[b] : 0.0;
    };
    // This builds the archives even when a filter left no benchmark to run.
    const double unpackedMiB = static_cast<double>(fixture().unpacked) / (1 << 20);
    // With a filter one of the two may not have run; its time would then read as 0 and be divided
    // by.
    if (s.count("BM_ZipExtract/iterations:5/real_time") &&
        s.count("BM_UnzipTool/iterations:5/real_time")) {
        std::printf("archive: %zu files, %.0f MiB unpacked\n", fixture().files, unpackedMiB);
        std::printf("throughput: Zip::Extract %.0f MiB/s, unzip %.0f MiB/s\n",
                    unpackedMiB / s["BM_ZipExtract/iterations:5/real_time"],
                    unpackedMiB / s["BM_UnzipTool/iterations:5/real_time"]);
        ZT::test::PrintRatio("Zip::Extract / unzip, throughput",
                             unpackedMiB / s["BM_ZipExtract/iterations:5/real_time"],
                             unpackedMiB / s["BM_UnzipTool/iterations:5/real_time"], "MiB/s",
                             ZT::test::RatioGoal::AtLeast(0.9));
    }
    // Printed in any case; 0.00 means that one of the two validations did not run.
    std::printf("ratio Validate large / small archive time: %.2f (goal about 1)\n",
                ratio("BM_ValidateLarge/min_time:1.000/real_time",
                      "BM_ValidateSmall/min_time:1.000/real_time"));
    return 0;
}
