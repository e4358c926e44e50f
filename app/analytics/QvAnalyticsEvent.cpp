/*
 * Carries an event from construction to the application's analytics, with the destructor as the
 * usual point of submission. Details gather through chained calls, and the submitted and
 * auto-submit flags then decide whether the destructor still has work to do. Since a move switches
 * the source's duty off, an event built in one function and returned from it is queued once, by
 * its last holder.
 */
#include "app/analytics/QvAnalyticsEvent.h"

#include <exception>

#include "app/analytics/QvAnalyticsImpl_VeltroApp.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace QvAnalytics {

QvAnalyticsEvent::QvAnalyticsEvent(std::string name) : _name(std::move(name)) {}

// The submitted flag is copied, so an event that was already sent stays sent in its new place and
// is not queued twice.
QvAnalyticsEvent::QvAnalyticsEvent(QvAnalyticsEvent&& other) noexcept
    : _submitted(other._submitted),
      _name(std::move(other._name)),
      _details(std::move(other._details)),
      _autoSubmit(other._autoSubmit) {
    // Without this the emptied source would also submit when destroyed, sending a second event
    // with moved-from contents.
    other._autoSubmit = false;
}

QvAnalyticsEvent::~QvAnalyticsEvent() {
    if (_submitted || !_autoSubmit) {
        return;
    }
    // A destructor must not throw: an event that cannot be queued is dropped.
    try {
        // The result code is ignored: with no session open the event is discarded, and the submit
        // call has already told the error handler.
        QvAnalyticsFactory::getQvAnalyticsImpl()->submitQvAnalyticsEvent(*this);
    } catch (const std::exception& failure) {
        ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent(
                      QvAnalyticsQvoClient::kLogComponent),
                  ZT::kLogError, "Analytics event " + _name + " dropped: " + failure.what());
    } catch (...) {
        ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent(
                      QvAnalyticsQvoClient::kLogComponent),
                  ZT::kLogError, "Analytics event " + _name + " dropped");
    }
}

QvAnalyticsEvent& QvAnalyticsEvent::detail(std::string key, std::string value) {
    _details.emplace_back(std::move(key), std::move(value));
    return *this;
}

QvAnalyticsEvent QvAnalyticsEvent::declareEvent(std::string name, std::string key,
                                                std::string value) {
    QvAnalyticsEvent event(std::move(name));
    event.detail(std::move(key), std::move(value));
    return event;
}

}  // namespace QvAnalytics
