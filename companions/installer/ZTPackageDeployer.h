#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/privileged/PrivilegedAuthority.h"

namespace ZT {

namespace xpc {
class Connection;
}

// The installer's client of the privileged helper "stagehand": starts one deployment of the
// bundle's packages folder, asks for its progress, cancels it, and removes the helper again. The
// replies arrive on the connection's thread and are handed to the main loop, where the result
// fields change and the progress observer runs; every public operation is for the main thread.
//
// The deployment ends (deployerFinished) when the helper turns the command down, reports an error
// or 100 %, when the command line could not be made safely (kResultUnsafeCommand), or when the
// helper cannot be reached or the connection drops (kResultNoHelper).
class ZTPackageDeployer {
  public:
    static constexpr const char* kServiceName = "net.veltro.stagehand";
    static constexpr const char* kOptionSkipTesselRegistration = "shouldSkipTesselRegistration";
    static constexpr const char* kViaApplicationVariable = "installing-via-zta";
    static constexpr const char* kLogCategory = "DeployRunner";
    // The command line was not sent: the packages path holds a double quote, or a package to
    // skip is not an identifier.
    static constexpr int kResultUnsafeCommand = -2;
    // No connection, a failed send, or the helper went away before the end.
    static constexpr int kResultNoHelper = -3;
    static constexpr mode_t kSharedFolderMode = 0755;

    // A progress answer of the helper; `valid` false when it was missing or not a JSON object.
    struct Progress {
        bool valid = false;
        bool hasText = false;
        std::string text;
        bool hasPercent = false;
        int percent = 0;
        bool hasError = false;
        int error = 0;
    };

    struct Options {
        bool shouldSkipTesselRegistration = false;
    };

    // What the deployer reaches outside: tests replace parts.
    struct Environment {
        std::string serviceName = kServiceName;
        // Runs the work later on the main loop; any thread. Default: the default GLib main
        // context.
        std::function<void(std::function<void()>)> postToMain;
        // Removes the installed helper under the authorization; false with a reason.
        // Default: the privileged authority in use.
        std::function<bool(const PrivilegedAuthority::Authorization*, std::string& error)>
            removeHelper;
        // Seconds since 1970, for the log file's name.
        std::function<std::time_t()> now;
    };

    ZTPackageDeployer();
    explicit ZTPackageDeployer(Environment environment);
    ~ZTPackageDeployer();
    ZTPackageDeployer(const ZTPackageDeployer&) = delete;
    ZTPackageDeployer& operator=(const ZTPackageDeployer&) = delete;

    // Starts the deployment on a background thread and returns at once (always 0): resets the
    // result, then connects and sends the command line. The skipped identifiers go into "skip=".
    int runDeployer(std::shared_ptr<PrivilegedAuthority::Authorization> authorization,
                    const std::vector<std::string>& deselectedPackages, const Options& options);
    // Asks for progress; nothing without a connection or while an answer is awaited.
    void checkProgress();
    void cancelInstallation();
    // Closes the connection and removes the helper; once per deployer.
    void cleanUpHelperTool();

    // The shared folders the installation writes into: "<shared>/Tarnby" and the system log
    // folder's "Tarnby", 0755. Only a process that may make them there does (root, or the owner
    // of a test root); otherwise the helper makes them, and the answer is whether they can be
    // made: the parent is a folder and the name is free or a folder. Whether "<shared>/Tarnby"
    // is, or can be, a folder.
    static bool makeTarnbyDirectory();

    // The deploy command line; false (line empty) when a value cannot go in safely.
    static bool ComposeCommandLine(const std::string& packagesPath,
                                   const std::vector<std::string>& skip, bool viaApplication,
                                   bool skipTesselRegistration, const std::string& logPath,
                                   std::string& line);
    // A package identifier as the helper's skip list takes it: A-Z a-z 0-9 . _ + -
    static bool IsSkippableIdentifier(const std::string& identifier);
    // "<system logs>/Tarnby/<display name>_installer_<seconds>.log", blanks and "/" made "_".
    static std::string LogFilePath(const std::string& suiteDisplayName, std::time_t seconds);
    // The helper's progress text read as JSON.
    static Progress ParseProgress(const std::string& json);

    void setProgressObserver(std::function<void(const Progress&)> observer) {
        _observer = std::move(observer);
    }
    bool hasConnection() const;
    bool cleanedUp() const { return _cleanedUp; }

    std::string packagesPath;
    // The wizard's authorization, used for the clean-up.
    std::shared_ptr<PrivilegedAuthority::Authorization> authRef;
    // Display name of the suite, for the log file's name.
    std::string suiteDisplayName;
    bool shouldSkipTesselRegistration = false;
    int deployerResult = 0;
    bool deployerFinished = false;
    std::string deployerOutput;

  private:
    // What the connection's and the worker's threads hold of the deployer: they post through it,
    // and the posted work runs only while the deployer lives (`deployer` is set and cleared on
    // the main thread, and read there only).
    struct Link : std::enable_shared_from_this<Link> {
        std::function<void(std::function<void()>)> postToMain;
        ZTPackageDeployer* deployer = nullptr;
        void post(unsigned generation, std::function<void()> work) const;
    };

    void runDeployerImpl(const std::shared_ptr<const Link>& link, unsigned generation,
                         bool composed, const std::string& line);
    std::shared_ptr<xpc::Connection> connection() const;
    // Ends the background thread: closes the connection and waits for it.
    void stopWorker();
    void finish(int result, const std::string& output);
    void onConnectionLost(unsigned generation);
    void onProgressReply(unsigned generation, bool error, bool hasProgress,
                         const std::string& json);
    void closeConnection();

    Environment _env;
    std::function<void(const Progress&)> _observer;
    class MainLoopInbox;
    std::shared_ptr<MainLoopInbox> _inbox;
    std::shared_ptr<Link> _link;
    // Changes on the main thread only; work posted for an older deployment is dropped.
    unsigned _generation = 0;
    std::thread _worker;
    mutable std::mutex _connectionMutex;  // the handle and the stop flag, set by the worker
    std::shared_ptr<xpc::Connection> _connection;
    bool _stopping = false;
    bool _progressAwaited = false;
    bool _cleanedUp = false;
};

}  // namespace ZT
