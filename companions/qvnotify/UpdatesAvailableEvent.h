#pragma once

#include <memory>
#include <string>

#include "foundation/json/picojson.h"

namespace ZT {
class NotificationBridge;
class QvNotifyPrefs;
}  // namespace ZT

// An event of the service that becomes a user notification.
class UpdatesAvailableEvent {
  public:
    virtual ~UpdatesAvailableEvent() = default;
    // Accepts any JSON object; no field is read.
    virtual bool initWithJsonObject(const picojson::object& object) { return true; }
    virtual void post(const std::shared_ptr<ZT::NotificationBridge>& bridge) = 0;
    virtual bool shouldPostEvent(ZT::QvNotifyPrefs& prefs) { return true; }

    // True for the event names that have a notification.
    static bool handlesEventType(const std::string& name);
    // The event for the name, or none when the name has no notification or the payload is no
    // JSON object.
    static std::unique_ptr<UpdatesAvailableEvent> eventFromPayload(const std::string& name,
                                                                   const std::string& payload);
};

namespace UpdateAvailable {

// "tessel.service.combo-updates-available": a new version of the desktop application.
class VeltroAppUpdate : public UpdatesAvailableEvent {
  public:
    static constexpr const char* kEventName = "tessel.service.combo-updates-available";
    static constexpr const char* kDisplayKey = "updates.veltro.app";
    static constexpr const char* kTitle = "Updates are available";
    static constexpr const char* kBody = "An updated version of the Veltro App is available.";

    void post(const std::shared_ptr<ZT::NotificationBridge>& bridge) override;
    bool shouldPostEvent(ZT::QvNotifyPrefs& prefs) override;
};

// "tessel.product.updates-available": updates of installed products.
class ProductUpdate : public UpdatesAvailableEvent {
  public:
    static constexpr const char* kEventName = "tessel.product.updates-available";
    static constexpr const char* kDisplayKey = "updates.products";
    static constexpr const char* kTitle = "Product updates are available";
    static constexpr const char* kBody = "Use the Veltro App to update your software.";

    void post(const std::shared_ptr<ZT::NotificationBridge>& bridge) override;
    bool shouldPostEvent(ZT::QvNotifyPrefs& prefs) override;
};

}  // namespace UpdateAvailable
