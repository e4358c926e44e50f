#pragma once

class Serializable;

namespace ZT {

// What code below the application services may ask of the process-wide deployment manager:
// the reports that helper tools send through the event stream.
class DeploymentManagerInterface {
  public:
    // Returns the process-wide manager, creating it on first use.
    using Provider = DeploymentManagerInterface& (*)();

    virtual ~DeploymentManagerInterface() = default;

    // A report that cannot be read, or whose task is unknown, is dropped.
    virtual void processExternalToolProgress(const Serializable& report) = 0;
    // True when the report was read and its task found.
    virtual bool processExternalToolCompletion(const Serializable& report) = 0;

    // The manager through the registered provider (creating it then); null when none is.
    static DeploymentManagerInterface* getInstance();
    // Registered by the application at start-up; null unregisters.
    static void setProvider(Provider provider);
};

}  // namespace ZT
