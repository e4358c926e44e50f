#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Serializable.h"

namespace ZT {

// A description of the machine: platform, operating system, model, processor and memory.
class SystemInfo : public Serializable {
  public:
    SystemInfo() = default;
    ~SystemInfo() override = default;

    // Reads the machine's values from /proc, /sys and /etc/os-release below the given folder
    // ("" for the real system). A value that cannot be read keeps its initial value.
    void queryInfo(const std::string& sourceRoot = std::string());

    // "platform", "os", "machineModel", "numCpus", "memory" (GiB, rounded up) and "cpuName".
    bool populateJsonObject(json::Object& object) const override;

    int32_t getNumCpus() const { return _numCpus; }
    uint64_t getMemory() const { return _memory; }
    const std::string& getMachineModel() const { return _machineModel; }
    const std::string& getOS() const { return _os; }
    const std::string& getPlatform() const { return _platform; }
    int32_t getCoreCount() const { return _coreCount; }
    const std::string& getCpuName() const { return _cpuName; }

    static constexpr const char* kPlatformName = "linux";

    // The machine's memory in bytes, from "MemTotal" of /proc/meminfo below the given folder
    // ("" for the real system); 0 when it cannot be read.
    static uint64_t PhysicalMemoryBytes(const std::string& sourceRoot = std::string());

  private:
    int32_t _numCpus = 1;
    uint64_t _memory = 0;
    std::string _machineModel = "Generic PC";
    std::string _os = "Mystery OS";
    std::string _platform;
    int32_t _coreCount = 1;
    std::string _cpuName;
};

}  // namespace ZT
