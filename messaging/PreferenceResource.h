#pragma once

#include <functional>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class Preferences;

// Serves one preference file: the whole set at the node itself, GET or UPDATE of one key below
// it ("client/<key>"). Replies are the JSON objects of the set or the preference.
class PreferenceResource : public ServerResourceHandlerBase {
  public:
    static constexpr int16_t kNotFound = 404;
    static constexpr int16_t kForbidden = 403;

    // Decides whether a request may change the file; without one every UPDATE may.
    using UpdateGuard = std::function<bool(const ServerRequest& request)>;

    PreferenceResource(const std::string& name, const RefPtr<Preferences>& preferences);

    void setUpdateGuard(UpdateGuard guard) { _updateGuard = std::move(guard); }

    // Handles every action itself: the per-action handlers of the base are never reached.
    int16_t handleRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return _name.c_str(); }

  private:
    int16_t getKey(const RefPtr<ServerRequest>& request, const std::string& key);
    int16_t updateKey(const RefPtr<ServerRequest>& request, const std::string& key);

    const std::string _name;
    RefPtr<Preferences> _preferences;
    UpdateGuard _updateGuard;
};

}  // namespace ZT
