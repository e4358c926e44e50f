#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/services/DMPlatformImplementation.h"
#include "foundation/Mutex.h"
#include "platform/privileged/PrivilegedAuthority.h"

namespace ZT {

class LoggingComponent;

// The deployment manager's platform half: before every request it blesses the privileged
// helper "stagehand" (installs it, or finds it installed), then sends it one command line on a
// job of the default pool, over a connection of its own:
//
//   repair the service          "repair=com.tarnby.service"         any reply: restart dialog
//   uninstall a product         "command=uninstall identifier=<id> version=<v> taskId=<n> "
//   reset the service database  "command=runqv1 qv1params='service repair --force'"
//
// The authorization is made at the first blessing and kept; a blessing that fails with a kept
// one is tried once more with a fresh one. Blessing runs on the requesting thread under a
// recursive lock, so two requests never bless at once. Blessing messages go to the system log.
//
// Resetting the database, repairing the service and uninstalling what another user installed are
// an administrator's: when the helper refuses one for this user (403), the runner asks the
// authority to grant the act (the platform's administrator prompt) and sends it once more; a
// refused grant is presented to the user ("Only an administrator can reset the product
// database.").
//
// An uninstall that the helper will never report on ends with an "invalidRequest" error and
// leaves the manager's table: a refused blessing ("permissions needed", then completed, then
// std::runtime_error "Can't start XPC helper"), no connection or no helper ("Can't start XPC
// helper"), or a command the helper turned down ("helper refused the command (<code>)").
//
// Jobs refer to the runner: it must outlive them (the process-wide one is never destroyed).
class MacDeploymentRunner : public DMPlatformImplementation {
  public:
    static constexpr const char* kHelperLabel = "net.veltro.stagehand";
    static constexpr std::chrono::milliseconds kPauseAfterBlessing{10};
    // The products a repair names, and qv1's words for a reset of the database.
    static constexpr const char* kRepairedProducts = "com.tarnby.service";
    static constexpr const char* kResetQv1Parameters = "service repair --force";
    // What the user is told when an administrator's act was not granted.
    static constexpr const char* kResetRefused =
        "Only an administrator can reset the product database.";
    static constexpr const char* kRepairRefused = "Only an administrator can repair the service.";
    static constexpr const char* kUninstallRefused =
        "Only an administrator or the user who installed it can uninstall this product.";
    // A helper that has not answered a command by then is given up on (uninstalls still end by
    // their reports).
    static constexpr std::chrono::milliseconds kReplyTimeout{10 * 60 * 1000};

    explicit MacDeploymentRunner(
        std::shared_ptr<PrivilegedAuthority> authority = PrivilegedAuthority::Get(),
        std::string serviceName = kHelperLabel);
    ~MacDeploymentRunner() override;
    MacDeploymentRunner(const MacDeploymentRunner&) = delete;
    MacDeploymentRunner& operator=(const MacDeploymentRunner&) = delete;

    // Throws std::invalid_argument before anything happens when the identifier or the version
    // cannot go into the command line; std::runtime_error when blessing fails.
    void uninstallContent(const std::string& identifier, const std::string& version,
                          const DMUninstallOptions& options,
                          const RefPtr<DMUninstallActivityProgress>& activity) override;
    void repairService() override;
    void resetDatabase() override;

    // True when the helper is blessed.
    bool blessHelper();

    // The uninstall command line. The values go in unquoted, so one that is empty or holds a
    // blank, a control character, a quote, a backslash or "=" (which would add words or keys, or
    // join two) throws std::invalid_argument.
    static std::string UninstallCommand(const std::string& identifier, const std::string& version,
                                        int64_t taskId);

    void setReplyTimeout(std::chrono::milliseconds timeout) { _replyTimeout = timeout; }

  private:
    enum class SendResult { kReplied, kNoHelper, kNoConnection, kNoReply };

    // Opens a connection of its own and waits for the reply.
    SendResult sendCommand(const std::string& command, int& reply) const;
    // sendCommand; a refusal for this user is followed by a grant of the act and one more try.
    SendResult sendAsAdministrator(const std::string& command, const char* act,
                                   const char* refusal, int& reply);
    void submit(std::function<void()> body);
    void runUninstall(const std::string& command, const RefPtr<DMUninstallActivityProgress>& activity);

    const std::shared_ptr<PrivilegedAuthority> _authority;
    const std::string _serviceName;
    LoggingComponent* _log;
    Mutex _blessMutex;  // recursive: a failed cached blessing blesses again
    std::shared_ptr<PrivilegedAuthority::Authorization> _authorization;
    std::chrono::milliseconds _replyTimeout = kReplyTimeout;
};

}  // namespace ZT
