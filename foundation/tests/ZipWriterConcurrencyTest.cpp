/*
 * Feeds one Zip from four threads and reads the archive back to find lost, doubled or mixed
 * entries. The files are staged first, each thread then adds its own files plus one folder common
 * to all, and the archive is saved after the threads have joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Zip.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using ZT::Zip;
using ZT::test::TestRoot;

constexpr int kThreads = 4;
constexpr int kFilesPerThread = 25;

// One writer fed from several threads: every entry arrives whole, and a folder walked by two
// threads at once is written once.
TEST(ZipWriterConcurrencyTest, OneWriterManyThreads) {
    const std::string stage = TestRoot::makeFolder("stage");
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFilesPerThread; ++i) {
            const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i) + ".txt";
            // The letter tells the thread and the length tells the file, so bytes from another
            // entry or a missing piece would show.
            std::ofstream(stage + "/" + name) << std::string(5000 + i, static_cast<char>('a' + t));
        }
    }
    fs::create_directories(stage + "/shared");
    for (int i = 0; i < 10; ++i) {
        std::ofstream(stage + "/shared/s" + std::to_string(i)) << i;
    }

    const std::string zipPath = TestRoot::path() + "/many.zip";
    Zip zip(zipPath);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFilesPerThread; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i) + ".txt";
                if (!zip.addFile(stage + "/" + name, stage)) {
                    ++failures;
                }
            }
            // Every thread must get true here, including those that find the folder already taken.
            if (!zip.addDirectory(stage + "/shared", true, stage)) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(zip.save());

    std::vector<std::string> names;
    ASSERT_EQ(Zip::ReadZipFilenames(zipPath, names), 0);
    // That is 4 * 25 + 10 = 110 entries; a shared folder written once per thread would give 140.
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kFilesPerThread + 10));
    std::sort(names.begin(), names.end());
    // The count alone would miss one lost entry offset by one doubled entry. Sorting puts equal
    // names side by side.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    std::vector<char> bytes;
    ASSERT_EQ(Zip::ReadZipFileBytes(zipPath, "t2_7.txt", bytes), 0);
    // Thread 2 writes 'a' + 2 = 'c', and file 7 has 5000 + 7 bytes.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(5007, 'c'));
}

}  // namespace
