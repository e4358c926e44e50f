#pragma once

#include <cstdint>
#include <string>

class Serializable;

namespace ZT {

// What code below the application services may ask of the process-wide deployment manager:
// the reports that helper tools send through the event stream, and the work that the page's
// actions start.
class DeploymentManagerInterface {
  public:
    // Returns the process-wide manager, creating it on first use.
    using Provider = DeploymentManagerInterface& (*)();

    virtual ~DeploymentManagerInterface() = default;

    // A report that cannot be read, or whose task is unknown, is dropped.
    virtual void processExternalToolProgress(const Serializable& report) = 0;
    // True when the report was read and its task found.
    virtual bool processExternalToolCompletion(const Serializable& report) = 0;

    // Starts an uninstallation and answers its local task id (negative). Throws
    // std::runtime_error("Platform not supported") where no deployment runner exists.
    virtual int64_t uninstallContent(const std::string& identifier, const std::string& version) = 0;
    // Starts the installer at the path with the routine that fits the product; throws a
    // standard exception when it cannot.
    virtual void installProduct(const std::string& identifier,
                                const std::string& pathToInstaller) = 0;
    // Reinstalls and restarts the service through the privileged helper.
    virtual void repairService() = 0;
    // Has the privileged helper reset the service's database; throws
    // std::runtime_error("Platform not supported") where no deployment runner exists.
    virtual void resetDatabase() = 0;

    // The manager through the registered provider (creating it then); null when none is.
    static DeploymentManagerInterface* getInstance();
    // Registered by the application at start-up; null unregisters.
    static void setProvider(Provider provider);
};

}  // namespace ZT
