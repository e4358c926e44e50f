#include "foundation/SystemInfo.h"

#include <cmath>
#include <fstream>
#include <set>
#include <utility>

#include "foundation/OSUtils.h"
#include "foundation/StringUtils.h"

namespace ZT {

namespace {

constexpr uint64_t kBytesPerGiB = 1ull << 30;

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return TrimBlanks(line);
}

// "key: value" lines of /proc files; the key is trimmed.
bool splitKeyValue(const std::string& line, std::string& key, std::string& value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    key = TrimBlanks(line.substr(0, colon));
    value = TrimBlanks(line.substr(colon + 1));
    return true;
}

long long toNumber(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        return used > 0 ? value : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

uint64_t SystemInfo::PhysicalMemoryBytes(const std::string& sourceRoot) {
    std::ifstream meminfo(sourceRoot + "/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        std::string key;
        std::string value;
        if (splitKeyValue(line, key, value) && key == "MemTotal") {
            const long long kib = toNumber(value);
            return kib > 0 ? static_cast<uint64_t>(kib) * 1024 : 0;
        }
    }
    return 0;
}

void SystemInfo::queryInfo(const std::string& sourceRoot) {
    _platform = kPlatformName;

    // Processors: distinct physical cores, and the cores of one package.
    std::ifstream cpuinfo(sourceRoot + "/proc/cpuinfo");
    std::set<std::pair<long long, long long>> cores;
    long long physicalId = 0;
    long long coresPerPackage = -1;
    int processors = 0;
    for (std::string line; std::getline(cpuinfo, line);) {
        std::string key;
        std::string value;
        if (!splitKeyValue(line, key, value)) {
            continue;
        }
        if (key == "processor") {
            ++processors;
            physicalId = 0;
        } else if (key == "physical id") {
            physicalId = toNumber(value);
        } else if (key == "core id") {
            cores.insert({physicalId, toNumber(value)});
        } else if (key == "cpu cores" && coresPerPackage < 0) {
            coresPerPackage = toNumber(value);
        } else if (key == "model name" && _cpuName.empty()) {
            _cpuName = value;
        }
    }
    if (!cores.empty()) {
        _numCpus = static_cast<int32_t>(cores.size());
    } else if (processors > 0) {
        _numCpus = processors;
    }
    if (coresPerPackage > 0) {
        _coreCount = static_cast<int32_t>(coresPerPackage);
    } else if (processors > 0) {
        _coreCount = _numCpus;
    }

    if (const uint64_t memory = PhysicalMemoryBytes(sourceRoot)) {
        _memory = memory;
    }

    const std::string model = firstLine(sourceRoot + "/sys/class/dmi/id/product_name");
    if (!model.empty()) {
        _machineModel = model;
    }

    std::string os = OSUtils::ReadOsReleaseValue(sourceRoot + "/etc/os-release", "PRETTY_NAME");
    if (os.empty()) {
        os = TrimBlanks(OSUtils::ReadOsReleaseValue(sourceRoot + "/etc/os-release", "NAME") + " " +
                        OSUtils::ReadOsReleaseValue(sourceRoot + "/etc/os-release", "VERSION"));
    }
    if (!os.empty()) {
        _os = os;
    }
}

bool SystemInfo::populateJsonObject(json::Object& object) const {
    const uint64_t gib = (_memory + kBytesPerGiB - 1) / kBytesPerGiB;
    object["platform"] = json::String(_platform);
    object["os"] = json::String(_os);
    object["machineModel"] = json::String(_machineModel);
    object["numCpus"] = json::Number(_numCpus);
    object["memory"] = json::Number(static_cast<double>(gib));
    object["cpuName"] = json::String(_cpuName);
    return true;
}

}  // namespace ZT
