// qvnotify: the per-user notification agent, started from the desktop's autostart entry. Runs
// until SIGTERM or SIGINT; one per user.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include <glib-unix.h>
#include <glib.h>
#include <log4cpp/BasicLayout.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>

#include "companions/qvnotify/LibnotifyBridge.h"
#include "companions/qvnotify/QvNotify.h"
#include "companions/qvnotify/QvNotifyPrefs.h"
#include "foundation/DesktopWorkspace.h"
#include "foundation/HoldPoint.h"
#include "foundation/PlatformLocations.h"

namespace {

// The user's runtime folder, else the user's cache folder.
std::string lockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && *runtime) {
        folder = runtime;
    } else {
        ZT::PlatformLocations::getUserCachesDir(folder);
    }
    return folder + "/qvnotify.lock";
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    // From the moment the lock is held a second start refuses to run, so a quit must go through
    // the loop (and deregister) from then on: the loop's signal sources come first.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);

    const std::string path = lockPath();
    // A fresh account has no cache folder yet: the agent makes it, as any program that keeps
    // state there would.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
    const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        const int error = errno;
        std::fprintf(stderr, "qvnotify could not make its lock file %s: %s\n", path.c_str(),
                     std::strerror(error));
        return 1;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            std::fprintf(stderr, "qvnotify is already running for this user (%s)\n", path.c_str());
        } else {
            std::fprintf(stderr, "qvnotify could not lock %s: %s\n", path.c_str(),
                         std::strerror(error));
        }
        ::close(lock);
        return 1;
    }
    ZT::HoldPoint::pass("locked");

    // The agent's warnings (a notification that could not be shown) reach the session's log.
    auto* console = new log4cpp::OstreamAppender("qvnotify.console", &std::cerr);
    console->setLayout(new log4cpp::BasicLayout());
    log4cpp::Category::getInstance(ZT::LibnotifyBridge::kLogCategory).addAppender(console);

    {
        auto bridge = std::make_shared<ZT::LibnotifyBridge>(
            g_main_context_default(),
            [](const std::string& url) { ZT::DesktopWorkspace::OpenUri(url); });
        ZT::QvNotify::Options options;
        options.onConnected = [] {
            std::printf("qvnotify connected to the service\n");
            std::fflush(stdout);
        };
        ZT::QvNotify agent(bridge, ZT::QvNotifyPrefs::getInstance(), options);
        agent.connect();
        std::printf("qvnotify running\n");
        std::fflush(stdout);
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    ::close(lock);
    return 0;
}
