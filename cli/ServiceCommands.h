#pragma once

#include <string>

#include "cli/Command.h"

namespace ZTL {
class SessionInfo;
}

namespace qv1 {

// "service": reports on the service and controls its launch job through the launch layer.
class ServiceCommandGroup : public CommandGroup {
  public:
    ServiceCommandGroup();
    const char* getCommandIdentifier() const override { return "service"; }
    const char* getCommandOverview() const override {
        return "query and manage the Veltro service";
    }
};

class ServiceInfoCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "info"; }
    const char* getCommandOverview() const override {
        return "get information about the Veltro service";
    }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;

    static int queryServiceInfo(bool isRunning, const CommonRuntimeOptions& options);
    // Seven lines without a final line end, or one line of compact JSON.
    static std::string formatServerInfo(const ZTL::SessionInfo& info, bool json);
};

// Unloads the service's job, and stops whatever service still holds the root's lock.
class ServiceUnloadCommand : public Command {
  public:
    // How long the stop waits for a service outside the job to let go of the lock, after
    // SIGTERM and again after SIGKILL.
    static constexpr int kStopWaitMilliseconds = 7000;

    const char* getCommandIdentifier() const override { return "stop"; }
    const char* getCommandOverview() const override { return "stop the Veltro Service"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

class ServiceLoadCommand : public Command {
  public:
    // How long a start waits for the loaded service to answer the handshake, and how often it
    // asks meanwhile.
    static constexpr int kStartWaitMilliseconds = 30000;
    static constexpr int kStartPollMilliseconds = 100;

    const char* getCommandIdentifier() const override { return "start"; }
    const char* getCommandOverview() const override { return "start the Veltro Service"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

class ServiceRestartCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "restart"; }
    const char* getCommandOverview() const override { return "restart the Veltro Service"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

// Moves the product database aside (with its journal files) and starts the service afresh.
class ServiceRepairCommand : public Command {
  public:
    // Database files that belong to the database and move with it.
    static const char* const kCompanionSuffixes[3];  // "-wal", "-shm", "-journal"
    // How many numbered backup names a repair tries before it gives up.
    static constexpr int kMaxBackupSuffix = 1000;
    // Moved-aside copies kept, the new one included: repeated resets must not fill the disk.
    static constexpr size_t kMaxKeptCopies = 3;

    const char* getCommandIdentifier() const override { return "repair"; }
    const char* getCommandOverview() const override { return "repairs the Veltro Service"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;

    // Moves the database and its companion files to "<database>-repair-<seconds>" (with "-1",
    // "-2", ... when that name is taken), never replacing a file. False when the database is
    // missing or could not be moved; `backup` then stays empty. Older copies beyond
    // kMaxKeptCopies are deleted with their companions.
    static bool moveDatabaseAside(const std::string& database, long long seconds,
                                  std::string& backup);
};

class ServiceUICommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "ui"; }
    const char* getCommandOverview() const override {
        return "open the Veltro graphical user interface";
    }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

}  // namespace qv1
