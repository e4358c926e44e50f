#pragma once

#include <string>

#include "app/services/MachineProfile.h"

namespace ZT {

// Builds the support package that the page asks for: a zip on the user's desktop, named after
// the local time of the build, with the machine's description, the application's version
// information and copies of the logs of the application and the service. Nothing is uploaded.
class SupportPackageUploader {
  public:
    static constexpr const char* kZipPrefix = "VeltroErrorReport";
    static constexpr const char* kProductInfoFileName = "ProductInfo.json";
    // Names tried after the first one is taken: name-1.zip up to this number.
    static constexpr int kMaxNameSuffix = 1000;

    // Kept for the page; the package does not contain them.
    void setMessage(const std::string& message) { _message = message; }
    void setEmail(const std::string& email) { _email = email; }
    void setProfiler(const std::string& profiler) { _profiler = profiler; }

    // Writes the zip and answers its full path. Throws std::runtime_error when the desktop
    // folder or the zip cannot be written; no temporary folder and no incomplete zip remain.
    std::string buildSupportPackage();

    // "VeltroErrorReport_<year>_<month>_<day>_<hour>_<minute>.zip" of the local time.
    static std::string zipNameFor(int64_t unixSeconds);
    // The version information: one JSON object and a line feed; `notes` is the service variation.
    static std::string productInfoJson(const std::string& notes);
    // The revision the application was built from: 40 hexadecimal digits.
    static const char* sourceCommit();

  private:
    std::string _message;
    std::string _email;
    std::string _profiler = MachineProfile::kDefaultProfiler;
};

}  // namespace ZT
