// A parsed object that several threads only read: each finds every member, whatever the order
// of its reads and of the others'.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"

namespace {

std::string nameOf(size_t i) {
    return "member" + std::to_string(i);
}

std::string objectText(size_t count) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
        text += (i > 0 ? ",\"" : "\"") + nameOf(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

TEST(JsonObjectSharedReadsTest, ThreadsReadingOneObjectEachFindEveryMember) {
    constexpr size_t kCount = 2000;
    constexpr size_t kThreads = 4;
    const std::string text = objectText(kCount);
    json::Object parsed;
    json::Reader::Read(parsed, text);
    const json::Object& object = parsed;

    std::atomic<size_t> ready{0};
    std::vector<size_t> misses(kThreads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All start together, so that their first reads meet.
            ++ready;
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (size_t k = 0; k < kCount; ++k) {
                // In order, backwards, and two strides.
                const size_t i = t == 0 ? k : t == 1 ? kCount - 1 - k : (k * (2 * t + 1)) % kCount;
                const auto found = object.Find(nameOf(i));
                if (found == object.End() || found->name != nameOf(i) ||
                    static_cast<const json::Number&>(found->element).Value() !=
                        static_cast<double>(i)) {
                    ++misses[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<size_t>(kThreads, 0), misses);
}

// Large objects made and dropped on several threads at once, each read and changed by its own
// thread: the memory one drops is taken by the next, whichever thread makes it.
TEST(JsonObjectSharedReadsTest, ThreadsParsingTheirOwnObjectsKeepThemApart) {
    constexpr size_t kCount = 5000;
    constexpr size_t kThreads = 4;
    constexpr size_t kRounds = 3;
    const std::string text = objectText(kCount);
    std::vector<size_t> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < kRounds; ++round) {
                json::Object object;
                json::Reader::Read(object, text);
                for (size_t i = t; i < kCount; i += kThreads) {
                    object.Erase(object.Find(nameOf(i)));
                }
                object["thread"] = json::Number(static_cast<double>(t));
                for (size_t i = 0; i < kCount; ++i) {
                    const bool erased = i % kThreads == t;
                    if ((object.Find(nameOf(i)) == object.End()) != erased) {
                        ++wrong[t];
                    }
                }
                if (static_cast<const json::Number&>(object["thread"]).Value() !=
                    static_cast<double>(t)) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<size_t>(kThreads, 0), wrong);
}

}  // namespace
