/*
 * Routes log lines into log4cpp: a component is bound to one category when it is constructed, and
 * its lines get a log4cpp priority before the category decides whether to write them. The logger
 * makes components on first request and owns them in _l4Components, a map apart from the base
 * class's _components, so lookup, destruction and cleanup are overridden here to work on that map
 * under _componentsMutex.
 */
#include "foundation/Log4CppLogger.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

namespace ZT {

namespace {
constexpr const char* kUnnamedCategory = "misc";
}  // namespace

L4LogComponent::L4LogComponent(Logger* logger, const std::string& name)
    : LoggingComponent(logger, name),
      _category(&log4cpp::Category::getInstance(name.empty() ? kUnnamedCategory : name)) {}

L4LogComponent::~L4LogComponent() {
    _category->removeAllAppenders();
}

int L4LogComponent::priorityForLevel(int level) {
    // log4cpp numbers its priorities the other way round, smaller meaning more severe, so levels
    // have to be translated one by one.
    switch (level) {
        case kLogDebug:
            return log4cpp::Priority::DEBUG;
        case kLogWarning:
            return log4cpp::Priority::WARN;
        case kLogError:
            return log4cpp::Priority::ERROR;
        case kLogCritical:
            return log4cpp::Priority::CRIT;
        default:
            return log4cpp::Priority::INFO;
    }
}

void L4LogComponent::logString(const std::string& text, int level) {
    const int priority = priorityForLevel(level);
    // The component's own minimum level is not consulted here; the category's priority does the
    // filtering.
    if (_category->isPriorityEnabled(priority)) {
        _category->log(priority, text);
    }
}

Log4CppLogger::Log4CppLogger() : _componentsMutex(true) {}

Log4CppLogger::~Log4CppLogger() {
    ScopedLock lock(_componentsMutex);
    for (auto& entry : _l4Components) {
        delete entry.second;
    }
    _l4Components.clear();
}

LoggingComponent* Log4CppLogger::getLoggingComponent(const std::string& name) {
    ScopedLock lock(_componentsMutex);
    auto found = _l4Components.find(name);
    if (found != _l4Components.end()) {
        return found->second;
    }
    auto* component = new L4LogComponent(this, name);
    _l4Components[name] = component;
    return component;
}

bool Log4CppLogger::destroyLoggingComponent(const std::string& name) {
    ScopedLock lock(_componentsMutex);
    auto found = _l4Components.find(name);
    if (found == _l4Components.end()) {
        return false;
    }
    delete found->second;
    // The name may be a reference into the component just deleted (see the overload below), so the
    // entry is erased by iterator, without reading the name again.
    _l4Components.erase(found);
    return true;
}

bool Log4CppLogger::destroyLoggingComponent(LoggingComponent* component) {
    if (component == nullptr) {
        return false;
    }
    return destroyLoggingComponent(component->getName());
}

}  // namespace ZT
