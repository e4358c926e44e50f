#pragma once

#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"

namespace ZT {

struct ProcessInfo;
class Processes;

// The configuration type that a host-detection file must name.
extern const char* const kHostDetectionConfigurationType;

// How one host application is recognised on one platform: its exact process name, or a text that
// its executable path contains.
class HostApplicationPlatformPropsCommon : public Deserializable {
  public:
    // True when at least one of the two fields is non-empty.
    bool initWithJsonObject(const json::Object& object) override;
    // Replaces the output with the snapshot's processes of that name, then those whose path
    // contains the part (a process matching both appears twice).
    virtual bool isProcessRunning(const Processes& processes,
                                  std::vector<ProcessInfo>& found) const;

    const std::string& getProcessName() const { return _processName; }
    const std::string& getProcessPart() const { return _processPart; }

  private:
    std::string _processName;
    std::string _processPart;
};

class HostApplicationPropertiesWindows : public HostApplicationPlatformPropsCommon {};
class HostApplicationPropertiesLinux : public HostApplicationPlatformPropsCommon {};

class HostApplicationPropertiesMacos : public HostApplicationPlatformPropsCommon {
  public:
    bool initWithJsonObject(const json::Object& object) override;
    const std::string& getBundleIdentifier() const { return _bundleIdentifier; }

  private:
    std::string _bundleIdentifier;
};

class HostApplicationProperties : public Deserializable {
  public:
    // False without a non-empty identifier or without any usable platform part; a platform value
    // that is not an object throws json::Exception "Bad cast".
    bool initWithJsonObject(const json::Object& object) override;

    // The running platform's part (the "linux" one here); may be empty.
    RefPtr<HostApplicationPlatformPropsCommon> getPlatformProps() const;

    const std::string& getApplicationIdentifier() const { return _applicationIdentifier; }
    const std::string& getDisplayName() const { return _displayName; }
    RefPtr<HostApplicationPropertiesWindows> getWindows() const { return _windows; }
    RefPtr<HostApplicationPropertiesMacos> getMacos() const { return _macos; }
    RefPtr<HostApplicationPropertiesLinux> getLinux() const { return _linux; }

  private:
    std::string _applicationIdentifier;
    std::string _displayName;
    RefPtr<HostApplicationPropertiesWindows> _windows;
    RefPtr<HostApplicationPropertiesMacos> _macos;
    RefPtr<HostApplicationPropertiesLinux> _linux;
};

// Which host applications there are and how each is recognised. Reading appends to the list.
class HostDetectionConfig : public Deserializable {
  public:
    bool initWithJsonObject(const json::Object& object) override;

    const std::string& getConfigVersion() const { return _configVersion; }
    const std::string& getConfigurationType() const { return _configurationType; }
    const std::vector<RefPtr<HostApplicationProperties>>& getApplications() const {
        return _applications;
    }

  private:
    std::string _configVersion;
    std::string _configurationType;
    std::vector<RefPtr<HostApplicationProperties>> _applications;
};

// The configuration built into the programs, used when no file is available.
class DefaultHostDetectionConfiguration : public HostDetectionConfig {
  public:
    // Throws std::runtime_error "Invalid default host detection json" if the text does not read.
    DefaultHostDetectionConfiguration();
};

}  // namespace ZT
