// tarnby-test-renderer: the renderer server stand-in of remote-view tests (see TestRenderer.h).
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <atomic>
#include <string>

#include "foundation/JobManager.h"
#include "testing/TestRenderer.h"

namespace {

std::atomic<bool> g_terminate{false};

void onTerminate(int) {
    g_terminate = true;
}

}  // namespace

int main() {
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    std::signal(SIGPIPE, SIG_IGN);
    ZT::test::TestRenderer renderer(ZT::test::TestRenderer::Options::FromEnvironment());
    if (!renderer.start()) {
        std::fprintf(stderr, "tarnby-test-renderer: cannot listen\n");
        return 1;
    }
    renderer.log("{\"event\":\"start\",\"pid\":" + std::to_string(getpid()) + "}");
    const std::string reason = renderer.run(g_terminate);
    // The pid tells a test which renderer left when a slow start had a second one launched.
    renderer.log("{\"event\":\"exit\",\"reason\":\"" + reason +
                 "\",\"pid\":" + std::to_string(getpid()) + "}");
    renderer.stop();
    ZT::JobManager::destroyInstance();
    return 0;
}
