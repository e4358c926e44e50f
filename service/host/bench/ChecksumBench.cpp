// calculateForFile against a plain read loop feeding the same digest libraries, over one cached
// 256 MiB file. The ratio of each pair is the figure that counts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "service/host/Checksum.h"
#include "testing/MedianRatioReporter.h"

namespace {

constexpr size_t kFileBytes = 256u << 20;
// The same read size as calculateForFile, so both sides of a pair make comparable read calls.
constexpr size_t kChunk = ZT::ChecksumAlgorithm::kReadChunkBytes;

// The first call writes the file, and later calls return the stored path at once.
const std::string& benchFile() {
    // Never destroyed: the removal at exit, registered while the path is made, runs after the
    // destructor of a static path and found it empty, so the 256 MiB file stayed in /tmp.
    static const std::string* const path = new std::string([] {
        // mkdtemp overwrites the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char folder[] = "/tmp/checksum-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        std::string file = std::string(folder) + "/payload.bin";
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        // A xorshift generator with a fixed seed: each run hashes the same bytes. The state must
        // not be zero, because shifts and XORs would keep it zero forever.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        // 268,435,456 bytes in blocks of 1,048,576 make 256 rounds. The generator's state carries
        // over, so the blocks are not copies of one another.
        for (size_t written = 0; written < kFileBytes; written += block.size()) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Flushes the stream's buffer now, before a reader opens the file by its path.
        out.close();
        // atexit takes a plain function pointer, so the lambda cannot capture the path and asks
        // benchFile for it again. The file goes first, since rmdir removes only an empty folder.
        std::atexit([] {
            const std::string& p = benchFile();
            std::remove(p.c_str());
            ::rmdir(p.substr(0, p.rfind('/')).c_str());
        });
        return file;
    }());
    return *path;
}

// Passes the file to fold in order, in pieces of at most kChunk bytes, and stops when read returns
// 0 or an error. A piece may be shorter than kChunk, so fold must use the size it is given.
template <class Fold>
void readLoop(Fold fold) {
    const int fd = ::open(benchFile().c_str(), O_RDONLY | O_CLOEXEC);
    // Plain new leaves the bytes uninitialised; std::make_unique would zero them on every pass.
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    ssize_t got;
    while ((got = ::read(fd, buffer.get(), kChunk)) > 0) {
        fold(buffer.get(), static_cast<size_t>(got));
    }
    ::close(fd);
}

// The algorithm object is made once, outside the timed loop, and reused for every iteration.
void calculate(benchmark::State& state, int type) {
    auto algorithm = ZT::ChecksumAlgorithm::create(type);
    for (auto _ : state) {
        benchmark::DoNotOptimize(algorithm->calculateForFile(benchFile(), 0, nullptr, nullptr));
    }
    // Each iteration hashes the whole file, so 10 iterations report 2,684,354,560 bytes, from
    // which the library derives the throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_CalculateForFile_MD5(benchmark::State& state) {
    calculate(state, ZT::kChecksumMD5);
}
void BM_CalculateForFile_XXH64(benchmark::State& state) {
    calculate(state, ZT::kChecksumXXHash);
}
void BM_CalculateForFile_CRC32(benchmark::State& state) {
    calculate(state, ZT::kChecksumCRC32);
}

void BM_Baseline_EvpMD5(benchmark::State& state) {
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        // The context is captured as a pointer, so the copy of the lambda that readLoop takes
        // still updates the same digest.
        readLoop([ctx](const char* data, size_t n) { EVP_DigestUpdate(ctx, data, n); });
        // An MD5 digest is 16 bytes long.
        unsigned char digest[16];
        EVP_DigestFinal_ex(ctx, digest, nullptr);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Baseline_XXH64(benchmark::State& state) {
    for (auto _ : state) {
        XXH64_state_t* xxh = XXH64_createState();
        XXH64_reset(xxh, 0);
        readLoop([xxh](const char* data, size_t n) { XXH64_update(xxh, data, n); });
        benchmark::DoNotOptimize(XXH64_digest(xxh));
        XXH64_freeState(xxh);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Baseline_ZlibCRC32(benchmark::State& state) {
    for (auto _ : state) {
        // With a null buffer zlib returns the starting value for a checksum.
        uLong crc = crc32(0, nullptr, 0);
        // crc32 returns the running value instead of keeping a state object, so crc is captured by
        // reference to carry it from one piece to the next.
        readLoop([&crc](const char* data, size_t n) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        });
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Pairs side by side; a warm-up read puts the file in the page cache first.
BENCHMARK(BM_Baseline_EvpMD5)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) {
    // This benchmark is registered first, so its setup normally also makes the first benchFile
    // call and creates the file outside the timing.
    readLoop([](const char*, size_t) {});
});
BENCHMARK(BM_CalculateForFile_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_XXH64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateForFile_XXH64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_ZlibCRC32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateForFile_CRC32)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // calculateForFile adds only its bookkeeping around the same read loop and library calls.
    ZT::test::MedianRatioReporter reporter({{"BM_CalculateForFile_MD5", "BM_Baseline_EvpMD5"},
                                            {"BM_CalculateForFile_XXH64", "BM_Baseline_XXH64"},
                                            {"BM_CalculateForFile_CRC32", "BM_Baseline_ZlibCRC32"}},
                                           1.1);
    // The names given to the reporter must match the registered function names, so renaming a
    // benchmark means changing its pair too.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
