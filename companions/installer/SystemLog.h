#pragma once

#include <functional>
#include <string>

namespace ZT {

// The installer's lines for the system log (syslog, facility user). Tests take the lines with a
// sink of their own.
class SystemLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    static void Write(const std::string& line);
    // Replaces the sink; an empty one restores syslog. Set before other threads write.
    static void SetSink(Sink sink);
};

}  // namespace ZT
