#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>

namespace ZT {
namespace test {

// Waits until the condition holds, checking every few milliseconds, for work that other
// threads or processes do; false when it still does not hold after the limit. The limit only
// keeps a broken test from hanging: passing tests never reach it.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        ::usleep(5 * 1000);
    }
    return true;
}

}  // namespace test
}  // namespace ZT
