/*
 * Turns the results of Launchd's static calls into exit-status integers and tool-style text behind
 * a replaceable, process-wide control object. Callers obtain that object through Get, which builds
 * the platform one on demand, while Set swaps it under the same mutex.
 */
#include "platform/launchd/ServiceLaunchControl.h"

#include <mutex>

#include "platform/launchd/Launchd.h"

namespace ZT {

namespace {

// The platform's launch layer, described the way the launch tool prints a job.
class PlatformLaunchControl : public ServiceLaunchControl {
  public:
    // The launch tool's status for a label it does not know.
    static constexpr int kNotFoundStatus = 113;

    int List(const std::string& label, std::string& output) override {
        const LaunchJobStatus status = Launchd::list(label);
        if (!status.loaded) {
            output = std::string(kNotFound) + " \"" + label + "\" in domain for port";
            return kNotFoundStatus;
        }
        output = "{\n\t\"Label\" = \"" + label + "\";\n";
        // Pid 0 means not running, so the PID line is left out; a loaded job that is down, even
        // one given up as failed, still returns 0.
        if (status.pid != 0) {
            output += "\t\"PID\" = " + std::to_string(status.pid) + ";\n";
        }
        // A job ended by SIGTERM (15) shows -15 here.
        if (status.hasLastExitStatus) {
            output += "\t\"LastExitStatus\" = " + std::to_string(status.lastExitStatus) + ";\n";
        }
        output += "};";
        return 0;
    }
    // Launchd's true becomes 0 and false becomes 1; its error text lands in output.
    int Load(const std::string& plistPath, bool writeEnabled, std::string& output) override {
        return Launchd::load(plistPath, writeEnabled, output) ? 0 : 1;
    }
    int Unload(const std::string& plistPath, std::string& output) override {
        return Launchd::unload(plistPath, output) ? 0 : 1;
    }
    int Stop(const std::string& label, std::string& output) override {
        return Launchd::stop(label, output) ? 0 : 1;
    }
    int Start(const std::string& label, std::string& output) override {
        return Launchd::start(label, output) ? 0 : 1;
    }
};

std::mutex controlMutex;
std::shared_ptr<ServiceLaunchControl> control;

}  // namespace

// The returned shared_ptr keeps the object alive for its caller even if Set replaces it meanwhile.
std::shared_ptr<ServiceLaunchControl> ServiceLaunchControl::Get() {
    std::lock_guard<std::mutex> lock(controlMutex);
    if (!control) {
        control = std::make_shared<PlatformLaunchControl>();
    }
    return control;
}

// Needs both a zero status and output without the not-found text.
bool ServiceLaunchControl::IsLoaded(const std::string& label) {
    std::string output;
    return Get()->List(label, output) == 0 && output.find(kNotFound) == std::string::npos;
}

// Passing null makes the next Get build a new platform control.
void ServiceLaunchControl::Set(std::shared_ptr<ServiceLaunchControl> replacement) {
    std::lock_guard<std::mutex> lock(controlMutex);
    control = std::move(replacement);
}

}  // namespace ZT
