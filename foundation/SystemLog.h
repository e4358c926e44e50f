#pragma once

#include <functional>
#include <string>

namespace ZT {

// Lines for the system log (syslog, facility user): the helper-blessing paths of the
// application and the installer, and the installer's page diagnostics. Tests take the lines with a
// sink of their own.
class SystemLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    static void Write(const std::string& line);
    // Replaces the sink; an empty one restores syslog. Set before other threads write.
    static void SetSink(Sink sink);
};

}  // namespace ZT
