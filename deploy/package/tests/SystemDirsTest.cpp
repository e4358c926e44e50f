/*
 * Checks the mapping from directory tokens to enum values, and from those to paths and support on
 * the current system. Expected paths are built from the test root and its home, so the table does
 * not depend on the machine's real directories. A second test runs token lookups from several
 * threads together.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "deploy/package/SystemDirs.h"
#include "testing/TestRoot.h"

using ZT::SystemDirs;
using ZT::test::TestRoot;

namespace {

TEST(SystemDirs, EveryTokenResolvesUnderTheTestRoot) {
    const std::string root = TestRoot::path();
    const std::string home = TestRoot::home();
    ::setenv("LOCALAPPDATA", "/somewhere", 1);
    struct Case {
        const char* token;
        std::string path;
        // Independent of the path: "absolutepath" is supported with an empty path, while
        // "commondocs" has a path but is unsupported.
        bool supported;
    } cases[] = {
        {"absolutepath", "", true},
        {"applications", root + "/opt", true},
        {"appsupport", root + "/var/lib", true},
        {"commondocs", root + "/var/opt/Documents", false},
        {"frameworks", root + "/usr/local/lib", true},
        {"tessel", root + "/var/opt/Tarnby/.tessel", true},
        {"launchagents", root + "/etc/launchd/LaunchAgents", true},
        {"launchdaemons", root + "/etc/launchd/LaunchDaemons", true},
        {"localappdata", "/somewhere", false},
        {"ofx", root + "/usr/OFX/Plugins", true},
        {"programdata", "", false},
        {"commonappdata", "", false},
        {"programfiles", "", false},
        {"programfiles32", "", false},
        {"logs", root + "/var/log/Tarnby", true},
        {"userlogs", home + "/.local/state/Tarnby", true},
        {"history", root + "/var/opt/Tarnby/.ztdeploy/history", true},
        {"startmenu", "", false},
        {"temp", root + "/tmp", true},
        {"userappsupport", home + "/.local/share", true},
        {"usersshared", root + "/var/opt", true},
        {"winsys", "C:\\Windows\\System32", false},
        {"fonts", root + "/usr/local/share/fonts", true},
        {"adobe_cep", root + "/var/lib/Adobe/CEP/extensions", true},
        {"Applications", "", false},  // tokens are exact
        {"", "", false},
    };
    for (const auto& c : cases) {
        const ZT::ESystemDir dir = SystemDirs::TokenToEnum(c.token);
        // Only the miscased and the empty token may be unknown. Tokens such as "programfiles" have
        // no path here but must still be recognised, so an empty path does not mean an unknown
        // token.
        EXPECT_EQ(dir == ZT::kSystemDir_unknown,
                  std::string(c.token) == "Applications" || *c.token == '\0')
            << c.token;
        EXPECT_EQ(SystemDirs::GetPath(dir), c.path) << c.token;
        EXPECT_EQ(SystemDirs::GetOSPath(dir, ZT::kSystemDir_programfiles), c.path) << c.token;
        EXPECT_EQ(SystemDirs::IsSupportedInCurrentOS(dir), c.supported) << c.token;
    }
    // Both rows above have empty paths, so only this comparison shows that the two tokens share
    // one enum value.
    EXPECT_EQ(SystemDirs::TokenToEnum("commonappdata"), SystemDirs::TokenToEnum("programdata"));
    ::unsetenv("LOCALAPPDATA");
}

// The first lookups may come from several threads at once.
TEST(SystemDirs, FirstLookupsFromManyThreads) {
    std::vector<std::thread> threads;
    // Holds int rather than bool because vector<bool> packs its elements into shared bits, and
    // concurrent writes to neighbours would race. It has its full size before the threads start,
    // so no element moves.
    std::vector<int> found(8, 0);
    for (size_t i = 0; i < found.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run.
        threads.emplace_back([&found, i] {
            found[i] = SystemDirs::TokenToEnum("fonts") == ZT::kSystemDir_fonts &&
                       SystemDirs::TokenToEnum("logs") == ZT::kSystemDir_TarnbyLogs;
        });
    }
    // Joining makes the results visible to the check below; destroying an unjoined thread would
    // terminate the process.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(found, std::vector<int>(found.size(), 1));
}

}  // namespace
