/*
 * Checks FileSet as an ordered list of paths that keeps duplicates, through its copies, its JSON
 * form and its use from several threads. Results are mostly compared as whole vectors, so both
 * order and repeats count.
 */
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/FileSet.h"
#include "foundation/json/Elements.h"

namespace {

using ZT::FileSet;
using ZT::JsonStream;

// The size and each element are read in separate calls, so this is no consistent snapshot; use it
// only while no other thread changes the set.
std::vector<std::string> contents(const FileSet& set) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < set.getSize(); ++i) {
        paths.push_back(set[i]);
    }
    return paths;
}

TEST(FileSet, KeepsPathsInOrderWithDuplicates) {
    FileSet set;
    EXPECT_FALSE(set.hasValues());
    set.addPath("a");
    set.addPath("b");
    set.addPath("a");
    EXPECT_EQ(contents(set), (std::vector<std::string>{"a", "b", "a"}));
    // Only the first match is removed: a, b, a becomes b, a.
    EXPECT_TRUE(set.removePath("a"));
    EXPECT_FALSE(set.removePath("missing"));
    EXPECT_EQ(contents(set), (std::vector<std::string>{"b", "a"}));

    // Both copies are made before the pops below, which must not reach them: they still hold b, a
    // once the source is empty.
    FileSet copy(set);
    FileSet assigned;
    assigned = set;
    FileSet& same = assigned;
    assigned = same;
    std::string out;
    // Paths are taken from the end, and the same path comes back as the result and through the
    // argument. A third pop finds the set empty and throws.
    EXPECT_EQ(set.pop(out), "a");
    EXPECT_EQ(out, "a");
    EXPECT_EQ(set.pop(out), "b");
    EXPECT_FALSE(set.hasValues());
    EXPECT_THROW(set.pop(out), std::out_of_range);
    EXPECT_EQ(contents(copy), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(contents(assigned), (std::vector<std::string>{"b", "a"}));
    // The caller owns the clone. The downcast holds because a FileSet was cloned.
    std::unique_ptr<Serializable> clone(copy.clone());
    EXPECT_EQ(contents(*static_cast<FileSet*>(clone.get())), contents(copy));
    copy.clear();
    EXPECT_EQ(copy.getSize(), 0u);
    EXPECT_THROW(copy[0], std::out_of_range);
}

TEST(FileSet, WritesAndReadsAJsonArray) {
    FileSet set;
    // The space, quotes and backslash must survive being escaped on writing and unescaped on
    // reading.
    for (const char* path : {"/Applications", "/home/a b/lumbra", "/x/\"quoted\"\\", "/"}) {
        set.addPath(path);
    }
    std::ostringstream out;
    ASSERT_TRUE(set.serializeToJson(out));
    std::istringstream in(out.str());
    // The braces matter: with parentheses this line would declare a function named read instead of
    // an object.
    FileSet read{JsonStream(in)};
    EXPECT_EQ(contents(read), contents(set));

    FileSet empty;
    std::ostringstream emptyOut;
    ASSERT_TRUE(empty.serializeToJson(emptyOut));
    std::istringstream emptyIn(emptyOut.str());
    EXPECT_EQ(FileSet(JsonStream(emptyIn)).getSize(), 0u);
}

TEST(FileSet, RejectsJsonThatIsNotAnArrayOfStrings) {
    // The texts cover elements of the wrong type, an array cut off after a comma, an object in
    // place of an array, and text that is not JSON. The constructor must throw for each of them.
    for (const char* text : {"[\"a\", 3]", "[\"a\", null]", "[\"a\",", "{\"a\": 1}", "nonsense"}) {
        std::istringstream in(text);
        EXPECT_ANY_THROW(FileSet{JsonStream(in)}) << text;
    }
}

TEST(FileSet, ConcurrentWritersLoseNothing) {
    FileSet set;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&set, t] {
            for (int i = 0; i < kEach; ++i) {
                set.addPath(std::to_string(t) + "/" + std::to_string(i));
                // Copies the set while other threads append to it, so reading the source has to be
                // guarded as well as writing.
                FileSet snapshot(set);
                (void)snapshot.hasValues();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Four threads add 500 paths each, so a single lost append would leave fewer than 2000.
    EXPECT_EQ(set.getSize(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
