#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace ZT {
namespace test {

// A process logger that keeps every line (component, level, text) in order instead of writing
// it. Install it once, before anything asks for the shared logger: RecordingLogger::install().
class RecordingLogger : public Logger {
  public:
    struct Line {
        std::string component;
        int level;
        std::string text;
    };

    static RecordingLogger& install() {
        static RecordingLogger* logger = [] {
            auto* made = new RecordingLogger();
            Logger::installAndKeepSharedInstance(made);
            return made;
        }();
        return *logger;
    }

    LoggingComponent* getLoggingComponent(const std::string& name) override {
        ScopedLock lock(_mutex);
        auto found = _components.find(name);
        if (found != _components.end()) {
            return found->second;
        }
        auto* component = new Component(this, name);
        _components[name] = component;
        return component;
    }

    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(_linesMutex);
        return _lines;
    }
    // The texts logged on one component, in order.
    std::vector<std::string> texts(const std::string& component) {
        std::vector<std::string> out;
        for (const Line& line : lines()) {
            if (line.component == component) {
                out.push_back(line.text);
            }
        }
        return out;
    }
    bool contains(const std::string& text) {
        const std::vector<Line> all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const Line& line) { return line.text == text; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(_linesMutex);
        _lines.clear();
    }

  private:
    // The time stamp and level tag in front of the component's name.
    static constexpr size_t kMaxPrefixBytes = 40;

    class Component : public LoggingComponent {
      public:
        Component(RecordingLogger* logger, const std::string& name)
            : LoggingComponent(logger, name), _recorder(logger) {}
        // Records the message without its line prefix, and still writes the whole line to a
        // stream that a test attached (a LogCapture in another test of the same program).
        void logString(const std::string& line, int level) override {
            const std::string prefixEnd = "] " + getName() + ": ";
            const size_t at = line.find(prefixEnd);
            const std::string text = at != std::string::npos && at <= kMaxPrefixBytes
                                         ? line.substr(at + prefixEnd.size())
                                         : line;
            {
                std::lock_guard<std::mutex> lock(_recorder->_linesMutex);
                _recorder->_lines.push_back(Line{getName(), level, text});
            }
            LoggingComponent::logString(line, level);
        }

      private:
        RecordingLogger* _recorder;
    };

    std::mutex _linesMutex;
    std::vector<Line> _lines;
};

}  // namespace test
}  // namespace ZT
