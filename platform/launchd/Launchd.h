#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// What `list` knows of a job.
struct LaunchJobStatus {
    bool loaded = false;
    pid_t pid = 0;  // 0 while the job is not running
    bool hasLastExitStatus = false;
    // The exit status of the last run, or minus the signal that ended it.
    int lastExitStatus = 0;
    // A KeepAlive job that kept exiting: not started again until `start` or a new load.
    bool failed = false;

    // "<pid or ->\t<last status or ->\t<label>", or "not found".
    std::string describe(const std::string& label) const;
};

// Our launch daemon layer: loads launch property lists and keeps their jobs running.
//
// Each loaded job gets a keeper: a detached process (its own session) with the loader's rights
// that starts the job (at load with RunAtLoad or KeepAlive, or on the first connection to one
// of its MachServices), restarts it as KeepAlive says, and on unload stops it: SIGTERM, then
// SIGKILL after kStopTimeoutMilliseconds. A MachServices name is a socket at
// "<run folder>/xpc/<name>", listening from the load on; the job receives it as a
// socket-activated descriptor (see ActivatedSocket.h).
//
// Restarts: no sooner than the throttle interval after the last start, and after a delay that
// doubles with each exit that follows a short run (kFirstRestartDelayMilliseconds up to
// kMaxRestartDelayMilliseconds). A job restarted kMaxRestartsPerWindow times within
// kRestartWindowMilliseconds is given up: marked failed (`list`), a line in its standard error
// file, and left down until `start` or a new load.
//
// The job's standard output and error go through the keeper into the files the list names,
// which it caps and rotates as the service log is rotated (OutputLimits): a job that floods its
// output cannot fill the disk.
//
// The keeper's and the job's pids live in "<run folder>/launchd/", written whole (temporary file
// and rename); a pid is signalled only while its start time still matches the one recorded.
// Load, unload, start and stop of one label run one at a time across processes (a lock file
// there, held from the check of the job's state to the keeper's start or end), and a keeper
// touches only records that name it.
//
// A job that exits with InstanceLock::kExitHeldElsewhere says that another instance of it holds
// its place: its keeper writes one line to the job's error file and unloads it.
// Jobs are started with an argument vector, never through a shell.
class Launchd {
  public:
    static constexpr int kStopTimeoutMilliseconds = 5000;
    static constexpr int kSocketBacklog = 128;
    static constexpr int kFirstRestartDelayMilliseconds = 500;
    static constexpr int kMaxRestartDelayMilliseconds = 60000;
    static constexpr int kMaxRestartsPerWindow = 5;
    static constexpr int kRestartWindowMilliseconds = 60000;

    // Output files: rotated to "<file>.1" ... "<file>.<backups>" once they would pass maxBytes.
    struct OutputLimits {
        int64_t maxBytes;
        int backups;
    };
    static constexpr int kMaxOutputBackups = 32;
    // Those of the service log: 100 MiB, 10 backups.
    static OutputLimits defaultOutputLimits();
    // For the jobs loaded afterwards by this process (tests use small files).
    static void setOutputLimits(const OutputLimits& limits);

    // The folders under the run folder.
    static std::string getStateFolder();   // <run>/launchd
    static std::string getSocketFolder();  // <run>/xpc
    static std::string getSocketPath(const std::string& machServiceName);

    // Loads the property list; writeEnabled (-w) loads a job that the list marks Disabled.
    // Refuses files that are not regular, owned by another user than root or the caller, or
    // writable by group or others, and a label that is loaded already.
    static bool load(const std::string& plistPath, bool writeEnabled, std::string& error);
    // Unloads the job of the property list (or of a label): stops the job and its keeper.
    static bool unload(const std::string& plistPath, std::string& error);
    static bool unloadLabel(const std::string& label, std::string& error);
    // Starts a loaded job that is not running, also one given up as failed.
    static bool start(const std::string& label, std::string& error);
    // Stops the running job with SIGTERM; a KeepAlive job is started again by its keeper.
    static bool stop(const std::string& label, std::string& error);
    static LaunchJobStatus list(const std::string& label);

    // What the system does at boot: loads every property list ("*.plist") of the folder (empty:
    // the launch daemons folder), each as `load` would, in name order. A list marked Disabled and
    // a label loaded already are passed over, so that a second run starts nothing twice.
    // Returns how many it loaded; `errors` gets "<file>: <reason>" for each that failed.
    static int loadFolder(const std::string& folder, std::vector<std::string>& errors);
};

}  // namespace ZT
