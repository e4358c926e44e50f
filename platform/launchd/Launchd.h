#pragma once

#include <sys/types.h>

#include <string>

namespace ZT {

// What `list` knows of a job.
struct LaunchJobStatus {
    bool loaded = false;
    pid_t pid = 0;  // 0 while the job is not running
    bool hasLastExitStatus = false;
    // The exit status of the last run, or minus the signal that ended it.
    int lastExitStatus = 0;

    // "<pid or ->\t<last status or ->\t<label>", or "not found".
    std::string describe(const std::string& label) const;
};

// Our launch daemon layer: loads launch property lists and keeps their jobs running.
//
// Each loaded job gets a keeper: a detached process (its own session) with the loader's rights
// that starts the job (at load with RunAtLoad or KeepAlive, or on the first connection to one
// of its MachServices), restarts it as KeepAlive says, at most once per throttle interval, and
// on unload stops it: SIGTERM, then SIGKILL after kStopTimeoutMilliseconds. A MachServices name
// is a socket at "<run folder>/xpc/<name>", listening from the load on; the job receives it as
// a socket-activated descriptor (see ActivatedSocket.h).
//
// The keeper's and the job's pids live in "<run folder>/launchd/", written whole (temporary file
// and rename); a pid is signalled only while its start time still matches the one recorded.
// Jobs are started with an argument vector, never through a shell.
class Launchd {
  public:
    static constexpr int kStopTimeoutMilliseconds = 5000;
    static constexpr int kSocketBacklog = 128;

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
    // Starts a loaded job that is not running.
    static bool start(const std::string& label, std::string& error);
    // Stops the running job with SIGTERM; a KeepAlive job is started again by its keeper.
    static bool stop(const std::string& label, std::string& error);
    static LaunchJobStatus list(const std::string& label);
};

}  // namespace ZT
