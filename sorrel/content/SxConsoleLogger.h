#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZT {
class Logger;
class LoggingComponent;
}  // namespace ZT

namespace SX_2_3 {

// Receives the page's console lines with the source file and line of the call.
class SxConsoleListener {
  public:
    virtual ~SxConsoleListener();
    virtual void onConsoleMessage(const std::string& message, const std::string& source,
                                  int32_t line) = 0;
};

// Writes the page's console lines into the program's log, one information line per call. The
// text is the page's: line breaks become "\n" so a page cannot forge log lines, and a message
// above kMaxConsoleMessageBytes is cut with a marker.
class SxConsoleLogger : public SxConsoleListener {
  public:
    static constexpr size_t kMaxConsoleMessageBytes = 8 * 1024;
    static constexpr const char* kCutMarker = "... [cut]";

    // Without a logger nothing is ever written.
    SxConsoleLogger(ZT::Logger* logger, bool prefixSource, const char* componentName);
    ~SxConsoleLogger() override;

    // With the switch, the line starts with "[<file name of the source>:<line>] ".
    void onConsoleMessage(const std::string& message, const std::string& source,
                          int32_t line) override;

  private:
    ZT::LoggingComponent* _component = nullptr;
    bool _prefixSource = false;
};

}  // namespace SX_2_3
