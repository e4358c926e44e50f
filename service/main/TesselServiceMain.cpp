#include "service/main/TesselServiceMain.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include <glib-unix.h>
#include <glib.h>
#include <log4cpp/Category.hh>

#include "foundation/FileActionHelper.h"
#include "foundation/InstanceLock.h"
#include "foundation/JobManager.h"
#include "foundation/Log4Cpp.h"
#include "foundation/Log4CppLogger.h"
#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"
#include "foundation/UIJobHelper.h"
#include "messaging/ServiceSocket.h"
#include "platform/desktop/DesktopSession.h"
#include "service/host/TesselServer.h"
#include "service/main/TesselServiceComposition.h"

namespace ZT {

namespace {

// Wakes the main thread for "pool.ui" work: the run loop waits for signals only, so a request
// for main-thread work is a signal too.
constexpr int kUIWorkSignal = SIGUSR1;

class SignalUIJobHelper : public EventQueueUIJobHelper {
  public:
    explicit SignalUIJobHelper(pthread_t mainThread) : _mainThread(mainThread) {}
    void requestUIWork() override {
        EventQueueUIJobHelper::requestUIWork();
        ::pthread_kill(_mainThread, kUIWorkSignal);
    }

  private:
    const pthread_t _mainThread;
};

log4cpp::Category& mainCategory() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_tarnby);
}

void createFolder(const std::string& path) {
    try {
        FileActionHelper::CreateFolderIfNotExists(path, true);
    } catch (...) {
        // A folder that cannot be made must not stop the start-up.
    }
}

// Holds the lock for the life of the process; -1 when another service holds it.
int takeInstanceLock(const std::string& path, std::string& error, bool& heldElsewhere) {
    std::string folder;
    PlatformLocations::getRunDir(folder);
    createFolder(folder);
    return InstanceLock::take(path, error, heldElsewhere);
}

// Ends the process at once: nothing of the process is left to tear down after the stop sequence.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ::_exit(status);
}

// The stop sequence, from the outermost main loop: an open dialog runs a nested loop of this
// thread, and the job that opened it would wait for it through the stop.
gboolean stopWhenOutermost(gpointer server) {
    if (g_main_depth() > 1) {
        return G_SOURCE_CONTINUE;
    }
    TesselServiceMain::handleTerminationSignal(static_cast<TesselServer*>(server));
    endProcess(0);
}

gboolean onStopSignal(gint fd, GIOCondition, gpointer server) {
    signalfd_siginfo info{};
    if (::read(fd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
        return G_SOURCE_CONTINUE;
    }
    mainCategory().info(std::string("Received ") + ::strsignal(static_cast<int>(info.ssi_signo)));
    DesktopSession::dismissDialogs();
    g_idle_add(stopWhenOutermost, server);
    return G_SOURCE_REMOVE;
}

// With a desktop session the main thread serves the GLib main loop (dialogs, the clipboard and
// "pool.ui" work run there); the stop signals, blocked in every thread, arrive through a
// signalfd watched by that loop.
[[noreturn]] void serveDesktop(const sigset_t& stopSignals, TesselServer* server) {
    const int fd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd >= 0) {
        g_unix_fd_add(fd, G_IO_IN, onStopSignal, server);
    } else {
        mainCategory().error(std::string("Stop signals cannot be watched: ") +
                             std::strerror(errno));
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    endProcess(TesselServiceMain::kExitFailure);  // the loop never quits
}

}  // namespace

std::string TesselServiceMain::getLogFolder() {
    std::string folder;
    PlatformLocations::getSystemLogDir(folder);
    return FileActionHelper::AppendPathComponent(folder, "Veltro");
}

std::string TesselServiceMain::getSupportFolder() {
    std::string folder;
    PlatformLocations::getSystemAppSupportDir(folder);
    return FileActionHelper::AppendPathComponent(folder, "Veltro");
}

std::string TesselServiceMain::getServiceSupportFolder() {
    std::string folder = getSupportFolder();
    return FileActionHelper::AppendPathComponent(folder, "Service");
}

std::string TesselServiceMain::getLoggingConfigPath() {
    std::string folder = getServiceSupportFolder();
    return FileActionHelper::AppendPathComponent(folder, kLoggingConfigName);
}

std::string TesselServiceMain::getLockFilePath() {
    return ServiceLockPath();
}

TesselServer* TesselServiceMain::startTesselServer(
    bool noService, std::shared_ptr<ServiceComposition> composition) {
    log4cpp::Category& log = mainCategory();
    // Published, not owned here: when initialize throws, the caller still stops and releases it.
    auto* server = new TesselServer(TesselServer::kDefaultHttpPort,
                                    TesselServer::kDefaultWebSocketPort, std::move(composition));
    server->setNoService(noService);
    TesselServer::publishInstance(server);
    const EResult initialized = server->initialize();
    if (initialized != 0) {
        log.error("Server initialization returned error: " + std::to_string(initialized));
        return server;
    }
    const EResult started = server->start();
    if (started != 0) {
        log.error("Server start() returned error: " + std::to_string(started));
    }
    return server;
}

void TesselServiceMain::handleTerminationSignal(TesselServer* server) {
    if (server == nullptr) {
        return;
    }
    UnlinkLegacyServiceSocket();
    server->stop();
    if (JobManager::hasInstance()) {
        JobManager::getInstance().shutDownAndDestroy();
    }
    delete server;
}

int TesselServiceMain::run(int argc, char** argv, std::shared_ptr<ServiceComposition> composition) {
    bool noService = false;
    for (int i = 1; i < argc; ++i) {
        noService |= std::strcmp(argv[i], kNoServiceArgument) == 0;
    }

    // Before any thread exists, so that every thread inherits the mask and only the main thread
    // ever takes these signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, kUIWorkSignal);
    if (!noService) {
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    createFolder(getLogFolder());
    createFolder(getSupportFolder());
    createFolder(getServiceSupportFolder());

    const std::string configPath = getLoggingConfigPath();
    if (!FileActionHelper::DoesPathExist(configPath)) {
        ZTL::Log4Cpp::WriteDefaultLoggingConfiguration(configPath, kLogFileName, getLogFolder(),
                                                       false);
    }
    if (ZTL::Log4Cpp::ReadLoggingConfiguration(configPath)) {
        mainCategory().debug("Tarnby Service main");
    }
    Logger::installAndKeepSharedInstance(new Log4CppLogger());

    std::string lockError;
    bool heldElsewhere = false;
    const int lock = takeInstanceLock(getLockFilePath(), lockError, heldElsewhere);
    if (lock < 0) {
        mainCategory().error("Not starting: " + lockError);
        std::cerr << "tarnby-service: " << lockError << std::endl;
        // The launch layer does not start a job again that another instance keeps out.
        return heldElsewhere ? InstanceLock::kExitHeldElsewhere : kExitFailure;
    }

    // A display is there only in a development run from a desktop session; a system daemon has
    // none and its dialogs answer that no display is available.
    const bool desktop = DesktopSession::open();
    SignalUIJobHelper* uiWork = nullptr;
    if (desktop) {
        mainCategory().info("Desktop session open: dialogs use the display");
    } else {
        auto helper = std::unique_ptr<SignalUIJobHelper>(new SignalUIJobHelper(::pthread_self()));
        uiWork = helper.get();
        JobManager::getInstance().setUIJobHelper(std::move(helper));
    }

    if (!composition) {
        composition = std::make_shared<TesselServiceComposition>();
    }
    TesselServer* server = nullptr;
    try {
        server = startTesselServer(noService, composition);
    } catch (const std::exception& error) {
        mainCategory().fatal(std::string("Service start-up failed: ") + error.what());
        handleTerminationSignal(TesselServer::getInstance());
        endProcess(kExitFailure);
    }
    if (!server->isDomainSocketListening()) {
        const std::string why = server->getDomainSocketStartError();
        mainCategory().fatal("The service socket " + server->getDomainSocketPath() +
                             " is not listening" + (why.empty() ? "" : ": " + why));
        std::cerr << "tarnby-service: the service socket " << server->getDomainSocketPath()
                  << " is not listening" << (why.empty() ? "" : ": " + why) << std::endl;
        handleTerminationSignal(server);
        endProcess(kExitFailure);
    }
    // Peers that still expect the old name find the socket through a link; a name someone
    // else holds is theirs, and no reason not to serve.
    std::string legacyNote;
    if (!LinkLegacyServiceSocket(legacyNote)) {
        mainCategory().warn("No link at the old socket name: " + legacyNote);
    }

    if (desktop) {
        sigset_t stopSignals = signals;
        sigdelset(&stopSignals, kUIWorkSignal);
        serveDesktop(stopSignals, server);
    }
    for (;;) {
        siginfo_t info;
        const int signal = ::sigwaitinfo(&signals, &info);
        if (signal == kUIWorkSignal) {
            uiWork->pump();
        } else if (signal == SIGINT || signal == SIGTERM) {
            mainCategory().info(std::string("Received ") + ::strsignal(signal));
            handleTerminationSignal(server);
            endProcess(0);
        }
    }
}

}  // namespace ZT
