/*
 * Keeps flags by name and evaluates them on request, handing itself to each flag as the context
 * that answers for preferences and the host application. One mutex guards the flags and both
 * settings. It stays held while a flag runs, and a flag that calls getPrefBoolean or
 * getCurrentHostApp locks it again on the same thread, so the mutex has to be re-entrant.
 */
#include "foundation/FeatureFlags.h"

#include "foundation/LoggingComponent.h"
#include "foundation/Preferences.h"

namespace ZT {

void FeatureFlagsBase::registerFlag(const RefPtr<FeatureFlag>& flag) {
    if (!flag || flag->getName().empty()) {
        return;
    }
    ScopedLock lock(_mutex);
    // A second flag of the same name replaces the first.
    _flags[flag->getName()] = flag;
}

void FeatureFlagsBase::setPrefs(const RefPtr<Preferences>& prefs) {
    ScopedLock lock(_mutex);
    _prefs = prefs;
}

void FeatureFlagsBase::setHostApplication(eKnownHostApp hostApp) {
    ScopedLock lock(_mutex);
    _hostApp = hostApp;
}

bool FeatureFlagsBase::getPrefBoolean(const std::string& key) {
    ScopedLock lock(_mutex);
    if (!_prefs) {
        return false;
    }
    return _prefs->getBoolForKey(key, Preferences::Presence::kOptional, false);
}

eKnownHostApp FeatureFlagsBase::getCurrentHostApp() {
    ScopedLock lock(_mutex);
    return _hostApp;
}

bool FeatureFlags::isEnabled(const std::string& name) {
    ScopedLock lock(_mutex);
    const auto found = _flags.find(name);
    // An unknown name counts as disabled, and the flag is not evaluated then.
    return found != _flags.end() && found->second->isEnabledFor(*this);
}

void FeatureFlags::getAllEnabledFlags(std::vector<std::string>& names) {
    names.clear();
    ScopedLock lock(_mutex);
    for (const auto& item : _flags) {
        if (item.second->isEnabledFor(*this)) {
            names.push_back(item.first);
        }
    }
}

void FeatureFlags::getDescription(const std::string& name, std::string& description) {
    description.clear();
    ScopedLock lock(_mutex);
    const auto found = _flags.find(name);
    if (found != _flags.end()) {
        description = found->second->getDescription();
    }
}

void FeatureFlags::logActiveFlags(LoggingComponent* log) {
    if (log == nullptr) {
        return;
    }
    // The names are collected first, so the lock is already released while the log is written.
    std::vector<std::string> names;
    getAllEnabledFlags(names);
    log->log(kLogInfo, "--- Active Features ---");
    for (const std::string& name : names) {
        log->log(kLogInfo, name);
    }
    log->log(kLogInfo, "-----------------------");
}

bool FeatureFlags::populateJsonObject(json::Object& object) const {
    FeatureFlags& self = const_cast<FeatureFlags&>(*this);  // evaluation needs the context
    ScopedLock lock(self._mutex);
    for (const auto& item : _flags) {
        json::Object state;
        // Entries are added to what the object already holds; one with the same name is
        // overwritten.
        state["enabled"] = json::Boolean(item.second->isEnabledFor(self));
        object[item.first] = state;
    }
    return true;
}

}  // namespace ZT
