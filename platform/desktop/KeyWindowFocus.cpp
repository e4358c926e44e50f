/*
 * Holds the process-wide KeyWindowFocus, creating a windowless fallback on first use. Both
 * functions share one mutex, which covers the lookup or swap but not the calls made on the
 * returned object.
 */
#include "platform/desktop/KeyWindowFocus.h"

#include <mutex>
#include <vector>

namespace ZT {

namespace {
std::mutex g_mutex;
std::unique_ptr<KeyWindowFocus> g_current;            // guarded by g_mutex
std::vector<std::unique_ptr<KeyWindowFocus>> g_retired;  // earlier ones may still be in use
}  // namespace

KeyWindowFocus& KeyWindowFocus::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_current) {
        g_current.reset(new NoKeyWindowFocus());
    }
    return *g_current;
}

void KeyWindowFocus::install(std::unique_ptr<KeyWindowFocus> focus) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_current) {
        // Moved aside first, because assigning over g_current would delete an object whose
        // reference current() may already have given out.
        g_retired.push_back(std::move(g_current));
    }
    g_current = std::move(focus);
}

}  // namespace ZT
