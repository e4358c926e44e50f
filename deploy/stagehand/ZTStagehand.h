#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "deploy/DeployCLI.h"
#include "deploy/protocol/StagehandProtocol.h"
#include "deploy/stagehand/PeerAuthorizer.h"
#include "foundation/LocalSocket.h"

namespace ZT {

class CLIBase;
class ProgressListener;

namespace xpc {
class Connection;
class Dictionary;
class Listener;
}  // namespace xpc

// The privileged helper's service on its name: accepts the connections of authorised clients
// only, and answers "runCommand", "getProgressMessage" and "cancelCommand" (StagehandProtocol).
// A command line is a "qv1" run ("command=runqv1"), an uninstall ("command=uninstall") or a line
// of the deploy language, which runs on the runner's thread while the reply comes at once. One
// deploy at a time: while it runs every other command is answered 400. Each connection's messages
// are handled in order on its own thread; connections run side by side.
class ZTStagehand {
  public:
    static constexpr const char* kLogCategory = "DeployerService";
    static constexpr const char* kConfigFileName = "ztinstaller.cfg";
    // The helper's log, in the service's log folder (LogFolder).
    static constexpr const char* kLogFileName = "stagehand.log";
    static std::string LogFolder();

    struct Options {
        std::string serviceName = StagehandProtocol::kServiceName;
        // The commands of the deploy language, made with the runner at the first command.
        std::function<DeployCLI::Commands()> commands;
        // The uninstaller command line, one per uninstall line; null: uninstalls fail with -1.
        std::function<std::unique_ptr<CLIBase>()> uninstaller;
        // Who may connect.
        std::function<PeerAuthorizer::Decision(const SocketPeer&)> authorize;
        // The "qv1" program; empty: the installed one.
        std::string qv1Path;
    };

    // The installed "qv1": system application-support folder + "Veltro/Tools/qv1".
    static std::string DefaultQv1Path();

    // The helper's own folder for everything it stages, unpacks or stashes: "<run>/stagehand",
    // 0700, of the helper's user. The program points TMPDIR at it before anything starts.
    static constexpr const char* kWorkFolderName = "stagehand";
    static constexpr unsigned kWorkFolderMode = 0700;
    static std::string WorkFolder();
    // Makes the work folder (replacing anything else in its place) with its mode; false when
    // it cannot.
    static bool PrepareWorkFolder(std::string& error);

    // The words of "qv1" that a peer other than root or the helper's user may have run, with an
    // administrator's grant (HelperAccess): the application's reset of the service database.
    static constexpr const char* kUntrustedQv1Words = "service repair --force";

    // What the helper reports for a deployment that an earlier run of it left cut short.
    static constexpr const char* kCutShortOperation = "deploy";
    static constexpr const char* kCutShortDescription =
        "The deployment was cut short when the deploy helper stopped; its changes were undone.";
    static constexpr const char* kCutShortPartlyDescription =
        "The deployment was cut short when the deploy helper stopped; some originals could not "
        "be put back and stay in the rollback stash.";

    // Sets logging up, undoes the deployments that an earlier run left cut short (reporting
    // each to the service as a failed helper completion) and listens (adopting the socket the
    // launch layer handed over, if any); null, with an ERROR line, when the name cannot be
    // listened on.
    static std::unique_ptr<ZTStagehand> Create(Options options);
    // Stops: see stop().
    ~ZTStagehand();
    ZTStagehand(const ZTStagehand&) = delete;
    ZTStagehand& operator=(const ZTStagehand&) = delete;

    // Closes the listener and every connection, cancels a running deploy and waits for it.
    // Not from a connection's thread.
    void stop();

    // The three operations; `caller` is the connection's peer.
    int runCommand(const std::string* command, const SocketPeer& caller);
    // False for nil: no listener, or a text that is not UTF-8.
    bool getProgressMessage(std::string& json);
    // Cancels the running command when the caller started it or is an administrator.
    void cancelCommand(const SocketPeer& caller);

    ProgressListener& progressListener() { return *_progressListener; }
    const std::string& socketPath() const;

  private:
    explicit ZTStagehand(Options options);
    bool listen();
    void recoverCutShortDeployments();
    // Removes what a helper killed earlier left in the work folder (stashes still needed for a
    // recovery stay). Nothing when the temporary folder is not the work folder.
    void sweepWorkFolder();
    void onPeer(const std::shared_ptr<xpc::Connection>& peer);
    void onMessage(xpc::Connection& connection, const xpc::Dictionary& message);
    std::shared_ptr<DeployCLI> deployCLI();
    int runQv1(const std::string& command, const SocketPeer& caller);
    int runUninstaller(const std::string& command, const SocketPeer& caller);

    Options _options;
    std::string _configFolder;
    std::unique_ptr<ProgressListener> _progressListener;
    std::unique_ptr<xpc::Listener> _listener;
    std::mutex _mutex;  // the runner's handle
    std::shared_ptr<DeployCLI> _deployCLI;
};

}  // namespace ZT
