#pragma once

#include <string>

namespace ZT {

class ThreadUtils {
public:
    // Logical processors; 1 when the query fails.
    static int GetProcessorCount();
    // Starts a detached thread calling function(argument); false when it could not be created.
    static bool StartThread(int (*function)(void*), void* argument);
    static void* Proc(void* startRecord);
    // Sleeps once; a signal ends the sleep early. Non-positive values return at once.
    static void Sleep(int milliseconds);

    static int ThreadSafeIncrement(int volatile& value);
    static int ThreadSafeDecrement(int volatile& value);
    static bool ThreadSafeCompareExchange(int volatile& value, int expected, int desired);

    // Names the calling thread. The kernel keeps at most 15 characters; the full name stays in
    // the thread's own record and GetThreadName answers it.
    static void SetThreadName(const std::string& name);
    static std::string GetThreadName();

    static constexpr size_t kMaxPlatformThreadNameLength = 15;
};

}  // namespace ZT
