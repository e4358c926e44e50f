#pragma once

#include <memory>
#include <string>

namespace ZT {

// The launch daemon operations that the service installer, the rollback and the command-line
// tool use, each giving a status (0 success) and the text the launch tool printed. A seam: tests
// put a stand-in in place of the platform's launch layer.
class ServiceLaunchControl {
  public:
    // What List says of a job that is not loaded.
    static constexpr const char* kNotFound = "Could not find service";
    // The service's job.
    static constexpr const char* kServiceLabel = "com.tarnby.service";

    virtual ~ServiceLaunchControl() = default;
    // The job's description: its "Label", and its "PID" while it runs; kNotFound when the label
    // is not loaded.
    virtual int List(const std::string& label, std::string& output) = 0;
    virtual int Load(const std::string& plistPath, bool writeEnabled, std::string& output) = 0;
    virtual int Unload(const std::string& plistPath, std::string& output) = 0;
    virtual int Stop(const std::string& label, std::string& output) = 0;
    // Starts a loaded job that is not running; a stand-in that has no jobs to start fails.
    virtual int Start(const std::string& label, std::string& output) {
        output = label + ": cannot be started here";
        return 1;
    }

    // Whether List describes the label as loaded.
    static bool IsLoaded(const std::string& label);

    // The one in use: the platform's, unless Set put another in its place (null restores it).
    static std::shared_ptr<ServiceLaunchControl> Get();
    static void Set(std::shared_ptr<ServiceLaunchControl> control);
};

}  // namespace ZT
