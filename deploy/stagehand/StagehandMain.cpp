#include "deploy/stagehand/StagehandMain.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <log4cpp/Category.hh>

#include "deploy/DeployCommands.h"
#include "deploy/UninstallerCLI.h"
#include "deploy/stagehand/ZTStagehand.h"
#include "foundation/Log4CppLogger.h"

namespace ZT {

int StagehandMain(int, char**) {
    std::fprintf(stderr, "%s %s\n", StagehandProtocol::kServiceName, "int main(int, char **)");
    // The stop signals are taken by this thread alone; every other thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away must not end the helper.
    signal(SIGPIPE, SIG_IGN);

    // The engine's logging components (rollback, deploy) write into the helper's log4cpp log.
    Logger::installAndKeepSharedInstance(new Log4CppLogger());

    // Staged copies, unpacked payloads and scripts go into the helper's own folder, not the
    // shared /tmp, so a kill leaves nothing readable by others and the next start sweeps it.
    std::string error;
    if (ZTStagehand::PrepareWorkFolder(error)) {
        ::setenv("TMPDIR", ZTStagehand::WorkFolder().c_str(), 1);
    } else {
        std::fprintf(stderr, "stagehand: %s; using the shared temporary folder\n", error.c_str());
    }

    ZTStagehand::Options options;
    options.commands = [] { return DeployCommands::Create(); };
    options.uninstaller = [] { return std::make_unique<UninstallerCLI>(); };
    std::unique_ptr<ZTStagehand> stagehand = ZTStagehand::Create(std::move(options));
    if (!stagehand) {
        return 1;
    }
    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    log4cpp::Category::getInstance(ZTStagehand::kLogCategory)
        .info("Stopping on signal " + std::to_string(received));
    stagehand->stop();
    stagehand.reset();
    log4cpp::Category::shutdown();
    return 0;
}

}  // namespace ZT
