#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Serializable.h"

namespace ZT {

// What the system resources tell web pages about the running service.
class AppInfoBlock : public Serializable {
  public:
    AppInfoBlock() = default;
    AppInfoBlock(const std::string& productName, const std::string& milestone,
                 const std::string& buildNumber, int32_t major, int32_t minor, int32_t bug)
        : productName(productName),
          milestone(milestone),
          buildNumber(buildNumber),
          major(major),
          minor(minor),
          bug(bug) {}

    // {"productName", "milestone", "buildNumber", "version": {"major", "minor", "bug"}}
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new AppInfoBlock(*this); }

    // "2024.0.0 (build: 21)"
    std::string versionText() const;
    // "2024.0.0"
    std::string versionNumbers() const;

    std::string productName;
    std::string milestone;
    std::string buildNumber;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t bug = 0;
};

}  // namespace ZT
