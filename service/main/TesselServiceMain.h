#pragma once

#include <memory>
#include <string>

namespace ZT {

class ServiceComposition;
class TesselServer;

// The process around the server object: folders, logging configuration, the single-instance
// lock, the run loop on the main thread and the stop sequence.
//
// SIGINT and SIGTERM are blocked before any thread starts and taken on the main thread, which
// also runs the jobs of "pool.ui"; the stop sequence therefore never runs inside a signal
// handler. With a display (DISPLAY or WAYLAND_DISPLAY set) the main thread serves the GLib main
// loop instead, so that dialogs and the clipboard work, and takes the two signals through it. With
// "--noservice" the two signals are left alone (their default action ends the process) and the
// service has no XPC listener.
class TesselServiceMain {
  public:
    static constexpr const char* kNoServiceArgument = "--noservice";
    static constexpr const char* kLogFileName = "veltro-service.log";
    static constexpr const char* kLoggingConfigName = "logging.config";
    // The name ServiceLockPath gives it.
    static constexpr const char* kLockFileName = "tarnby-service.lock";
    static constexpr int kExitFailure = 1;

    // Runs the service until a stop signal; returns the exit status. The composition wires the
    // higher libraries (null: the program's own).
    static int run(int argc, char** argv,
                   std::shared_ptr<ServiceComposition> composition = nullptr);

    // The folders and files of the service under the root.
    static std::string getLogFolder();             // /var/log/Veltro
    static std::string getSupportFolder();         // /var/lib/Veltro
    static std::string getServiceSupportFolder();  // /var/lib/Veltro/Service
    static std::string getLoggingConfigPath();
    static std::string getLockFilePath();  // in the run folder

    // Creates, initializes and starts the server object (published before initialize). A
    // database that does not open throws out of it; the server object stays published.
    static TesselServer* startTesselServer(bool noService,
                                           std::shared_ptr<ServiceComposition> composition);
    // Stop, job manager shut-down, release: the orderly end of the server object.
    static void handleTerminationSignal(TesselServer* server);
};

}  // namespace ZT
