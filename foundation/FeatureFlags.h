#pragma once

// Named feature flags evaluated against a preference set and the current host application.

#include <map>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class LoggingComponent;
class Preferences;

enum eKnownHostApp {
    kHostAppUnknown = 0,
};

class FeatureCheckContext {
  public:
    virtual ~FeatureCheckContext() = default;
    virtual bool getPrefBoolean(const std::string& key) = 0;
    virtual eKnownHostApp getCurrentHostApp() = 0;
};

class FeatureFlag {
  public:
    FeatureFlag(const std::string& name, const std::string& description)
        : _name(name), _description(description) {}
    virtual ~FeatureFlag() = default;

    const std::string& getName() const { return _name; }
    const std::string& getDescription() const { return _description; }
    virtual bool isEnabledFor(FeatureCheckContext& context) = 0;

  private:
    std::string _name;
    std::string _description;
};

class FeatureFlagsBase : public FeatureCheckContext {
  public:
    void registerFlag(const RefPtr<FeatureFlag>& flag);
    void setPrefs(const RefPtr<Preferences>& prefs);
    void setHostApplication(eKnownHostApp hostApp);

    // False without a preference set; a missing key is stored as false.
    bool getPrefBoolean(const std::string& key) override;
    eKnownHostApp getCurrentHostApp() override;

  protected:
    Mutex _mutex;  // guards the members below, also while a flag is evaluated
    std::map<std::string, RefPtr<FeatureFlag>> _flags;
    RefPtr<Preferences> _prefs;
    eKnownHostApp _hostApp = kHostAppUnknown;
};

class FeatureFlags : public FeatureFlagsBase, public Serializable {
  public:
    bool isEnabled(const std::string& name);
    void getAllEnabledFlags(std::vector<std::string>& names);
    void getDescription(const std::string& name, std::string& description);
    void logActiveFlags(LoggingComponent* log);

    // {"name": {"enabled": bool}, ...}
    bool populateJsonObject(json::Object& object) const override;
};

}  // namespace ZT
