#pragma once

#include <map>
#include <string>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace log4cpp {
class Category;
}  // namespace log4cpp

namespace ZT {

// A component that writes into the log4cpp category of its name; the category's priority and
// layout decide what is written and how, so the component adds no prefix of its own.
class L4LogComponent : public LoggingComponent {
  public:
    // An empty name writes into the category "misc".
    L4LogComponent(Logger* logger, const std::string& name);
    // Removes every appender of its category.
    ~L4LogComponent() override;

    void logString(const std::string& text, int level) override;
    std::ostream& prepInfo(std::ostream& out) override { return out; }
    std::ostream& prepDebug(std::ostream& out) override { return out; }
    std::ostream& prepCritical(std::ostream& out) override { return out; }
    std::ostream& prepError(std::ostream& out) override { return out; }
    std::ostream& prepWarn(std::ostream& out) override { return out; }

    // The log4cpp priority of a level: 0 DEBUG, 2 WARN, 3 ERROR, 4 CRIT, anything else INFO.
    static int priorityForLevel(int level);

  private:
    log4cpp::Category* _category;  // log4cpp keeps its categories
};

// The process logger of the programs that log through log4cpp: every named component writes
// into the category of the same name.
class Log4CppLogger : public Logger {
  public:
    Log4CppLogger();
    ~Log4CppLogger() override;

    LoggingComponent* getLoggingComponent(const std::string& name) override;
    bool destroyLoggingComponent(const std::string& name) override;
    bool destroyLoggingComponent(LoggingComponent* component) override;
    // Output follows the log4cpp configuration: these do nothing.
    void directLoggingComponentToStdOut(const std::string& name) override {}
    void directLoggingComponentToStdErr(const std::string& name) override {}

  private:
    Mutex _componentsMutex;
    std::map<std::string, L4LogComponent*> _l4Components;
};

}  // namespace ZT
