#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

namespace ZT {
namespace test {

// Records the messages of one log4cpp category for the life of the object (DEBUG and above),
// so tests can check which lines were written and how often.
class Log4CppCapture {
  public:
    explicit Log4CppCapture(const std::string& category)
        : _category(log4cpp::Category::getInstance(category)),
          _previousPriority(_category.getPriority()) {
        _category.setPriority(log4cpp::Priority::DEBUG);
        _category.addAppender(_appender);
    }
    ~Log4CppCapture() {
        _category.removeAppender(&_appender);
        _category.setPriority(_previousPriority);
    }
    Log4CppCapture(const Log4CppCapture&) = delete;
    Log4CppCapture& operator=(const Log4CppCapture&) = delete;

    std::vector<std::string> lines() const { return _appender.lines(-1); }
    // Lines written at exactly the priority (log4cpp::Priority::ERROR, WARN, ...).
    std::vector<std::string> linesAt(log4cpp::Priority::Value priority) const {
        return _appender.lines(priority);
    }
    // Lines equal to the text.
    size_t count(const std::string& text) const {
        const auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), text));
    }
    // Lines equal to the text written at exactly the priority.
    size_t countAt(log4cpp::Priority::Value priority, const std::string& text) const {
        const auto all = linesAt(priority);
        return static_cast<size_t>(std::count(all.begin(), all.end(), text));
    }
    // Whether some line contains the text.
    bool contains(const std::string& text) const {
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void clear() { _appender.clear(); }

  private:
    class Appender : public log4cpp::AppenderSkeleton {
      public:
        Appender() : log4cpp::AppenderSkeleton("test.capture") {}
        ~Appender() override = default;
        void close() override {}
        bool requiresLayout() const override { return false; }
        void setLayout(log4cpp::Layout* layout) override { delete layout; }
        // Every line for a negative priority.
        std::vector<std::string> lines(int priority) const {
            std::lock_guard<std::mutex> lock(_mutex);
            std::vector<std::string> out;
            for (const auto& line : _lines) {
                if (priority < 0 || line.priority == priority) {
                    out.push_back(line.message);
                }
            }
            return out;
        }
        void clear() {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.clear();
        }

      protected:
        void _append(const log4cpp::LoggingEvent& event) override {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back({event.priority, event.message});
        }

      private:
        struct Line {
            log4cpp::Priority::Value priority;
            std::string message;
        };
        mutable std::mutex _mutex;
        std::vector<Line> _lines;
    };

    log4cpp::Category& _category;
    log4cpp::Priority::Value _previousPriority;
    Appender _appender;
};

}  // namespace test
}  // namespace ZT
