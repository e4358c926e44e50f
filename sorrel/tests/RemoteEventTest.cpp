/*
 * Checks that remote input messages wake GLib's default main loop. The first half looks at which
 * messages are accepted, through the return value; the second blocks in the loop and relies on a
 * call from another thread to get out.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "sorrel/webkit/SxRemoteEventHelperMac.h"

namespace {

json::Object parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

}  // namespace

namespace {

// --- Remote input wake-up ---------------------------------------------------------------------

TEST(RemoteEventTest, InputKindsWakeTheMainLoopAndOthersDoNothing) {
    struct Case {
        const char* json;
        bool wakes;
    };
    // The match is exact and case-sensitive, so "Click" is refused, as are a number and a missing
    // kind.
    const Case cases[] = {
        {R"({"kind":"click"})", true},   {R"({"kind":"move"})", true},
        {R"({"kind":"wheel"})", true},   {R"({"kind":"key"})", true},
        {R"({"kind":"resize"})", false}, {R"({"kind":"Click"})", false},
        {R"({"kind":1})", false},        {R"({})", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SX_2_3::SxRemoteEventHelperMac::OnRemoteEvent(parse(c.json)), c.wakes) << c.json;
    }

    // A wake-up from another thread ends a main-loop wait that nothing else would end.
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    // The accepted calls above may have left wake-ups pending; without draining them the blocking
    // wait below could end before the thread has done anything.
    while (g_main_context_iteration(context, FALSE)) {
    }
    // The delay gives this thread time to be waiting already when the event arrives.
    std::thread remote([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SX_2_3::SxRemoteEventHelperMac::OnRemoteEvent(parse(R"({"kind":"key"})"));
    });
    // TRUE blocks until something happens, so a lost wake-up shows as a hanging test, not as a
    // failed check.
    g_main_context_iteration(context, TRUE);
    remote.join();
    g_main_context_release(context);
}

}  // namespace
