/*
 * Tests DefaultRouteWatcher on three levels: the decision made from interface flags and routes, a
 * single reading of the real tables, and a running watcher that follows changes. For the last, the
 * test enters a new network namespace, changes links and routes with the ip tool through run(),
 * and waits on Readings, which the watcher's callback feeds. Each of those steps builds on the one
 * before, so their order matters.
 */
#include "foundation/DefaultRouteWatcher.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

extern char** environ;

using ZT::DefaultRouteWatcher;

namespace {

TEST(DefaultRouteWatcherTest, NeedsADefaultRouteThroughAnInterfaceThatIsUp) {
    const unsigned upAndRunning = IFF_UP | IFF_RUNNING;
    const std::map<int, unsigned> flags = {
        {1, IFF_LOOPBACK | upAndRunning},  // lo
        {2, upAndRunning},                 // a working link
        {3, IFF_UP},                       // up, no carrier
        {4, 0},                            // down
    };
    struct Case {
        const char* what;
        std::vector<DefaultRouteWatcher::DefaultRoute> routes;
        bool usable;
    };
    // A route lists the interface indexes of its hops, and one usable hop is enough: {4, 3, 2}
    // works through 2 alone. Index 9 has no entry in flags.
    const Case cases[] = {
        {"no default route", {}, false},
        {"through a working link", {{{2}}}, true},
        {"through a link without carrier", {{{3}}}, false},
        {"through a link that is down", {{{4}}}, false},
        {"through loopback", {{{1}}}, false},
        {"through an unknown interface", {{{9}}}, false},
        {"with no interface", {{{}}}, false},
        {"one of several hops works", {{{4, 3, 2}}}, true},
        {"second route works", {{{3}}, {{2}}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.usable, DefaultRouteWatcher::HasUsableDefaultRoute(flags, c.routes)) << c.what;
    }
}

TEST(DefaultRouteWatcherTest, ReadsThisNamespacesTables) {
    bool available = false;
    // Only the success of the reading is checked, as the value depends on the machine.
    EXPECT_TRUE(DefaultRouteWatcher::ReadOnce(available));
}

// Runs a program with the given arguments (no shell); its exit status, or -1.
int run(const std::vector<std::string>& arguments) {
    // The pointers refer to the strings in arguments, which must hold at least the program's name;
    // the list has to end with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // A child ended by a signal also gives -1, which no exit status (0 to 255) can equal.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Keeps the latest value reported by the watcher. The callback holds a pointer to this object, so
// it must outlive the watcher.
class Readings {
  public:
    DefaultRouteWatcher::Callback callback() {
        return [this](bool available) {
            std::lock_guard<std::mutex> lock(_mutex);
            _last = available ? 1 : 0;
            _changed.notify_all();
        };
    }
    // Looks only at the latest value: returns at once if it already matches, otherwise waits up to
    // 10 seconds. A state that came and went in between is not noticed.
    bool waitFor(bool available) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return _last == (available ? 1 : 0); });
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    // Nothing reported yet; it matches neither state, so waitFor(false) cannot pass before the
    // first callback.
    int _last = -1;
};

// In a network namespace of its own this process starts with a loopback that is down and no
// route; a pair of virtual links then gives it a default route, and taking the far end down
// takes the carrier away.
TEST(DefaultRouteWatcherTest, FollowsRoutesAndLinksInANamespaceOfItsOwn) {
    // Moves only the calling thread, which stays there. It has to come before start(), so that
    // whatever the watcher opens or starts belongs to the new namespace.
    if (unshare(CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "cannot make a network namespace here (needs root): " << strerror(errno);
    }
    bool available = true;
    ASSERT_TRUE(DefaultRouteWatcher::ReadOnce(available));
    EXPECT_FALSE(available);

    Readings readings;
    DefaultRouteWatcher watcher(readings.callback());
    ASSERT_TRUE(watcher.start());
    // Nothing has changed yet, so this relies on the watcher reporting the state it finds at the
    // start.
    ASSERT_TRUE(readings.waitFor(false));

    if (run({"ip", "link", "add", "zt0", "type", "veth", "peer", "name", "zt1"}) != 0) {
        GTEST_SKIP() << "the ip tool or virtual links are missing here";
    }
    ASSERT_EQ(0, run({"ip", "link", "set", "zt0", "up"}));
    ASSERT_EQ(0, run({"ip", "link", "set", "zt1", "up"}));
    ASSERT_EQ(0, run({"ip", "addr", "add", "10.77.0.1/24", "dev", "zt0"}));
    ASSERT_EQ(0, run({"ip", "route", "add", "default", "via", "10.77.0.2", "dev", "zt0"}));
    EXPECT_TRUE(readings.waitFor(true));
    ASSERT_TRUE(DefaultRouteWatcher::ReadOnce(available));
    EXPECT_TRUE(available);

    ASSERT_EQ(0, run({"ip", "link", "set", "zt1", "down"}));
    EXPECT_TRUE(readings.waitFor(false));
    // The default route outlasted the loss of carrier, so bringing the far end up is enough.
    ASSERT_EQ(0, run({"ip", "link", "set", "zt1", "up"}));
    EXPECT_TRUE(readings.waitFor(true));
    ASSERT_EQ(0, run({"ip", "route", "del", "default"}));
    EXPECT_TRUE(readings.waitFor(false));
}

}  // namespace
