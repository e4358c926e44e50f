#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class AnalyticsControllerBase;
class PeriodicTask;

// The periods of the three analytics tasks, in seconds. The service reads no options file: the
// tasks run with the defaults.
class AnalyticsMaintenanceTasksOptions : public Serializable, public Deserializable {
  public:
    static constexpr int64_t kDefaultPeriodSeconds = 600;

    // {"sendUnsentEventDataPeriod", "checkFillLevelPeriod", "cleanSentEventDataPeriod"}.
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new AnalyticsMaintenanceTasksOptions(*this); }
    // Takes each member present as a 64-bit integer; always true.
    bool initWithJsonObject(const json::Object& object) override;

    int64_t sendUnsentEventDataPeriod = kDefaultPeriodSeconds;
    int64_t checkFillLevelPeriod = kDefaultPeriodSeconds;
    int64_t cleanSentEventDataPeriod = kDefaultPeriodSeconds;
};

// Makes the three periodic analytics tasks over a controller, each on the store's strand. A run
// calls the controller's operation, lets its promise go and counts as successful.
class AnalyticsTasks {
  public:
    static constexpr const char* kSendUnsentEventDataTask = "sendUnsentEventDataTask";
    static constexpr const char* kCheckSessionFillLevelTask = "checkSessionFillLevelTask";
    static constexpr const char* kCleanSentEventDataTask = "cleanSentEventDataTask";

    // The controller is not owned; it must outlive every task made here.
    explicit AnalyticsTasks(AnalyticsControllerBase& controller);
    virtual ~AnalyticsTasks() = default;

    // New, unscheduled tasks.
    RefPtr<PeriodicTask> createSendPeriodicEventDataTask() const;
    RefPtr<PeriodicTask> createCheckSessionFillLevelTask() const;
    RefPtr<PeriodicTask> createCleanSentEventDataTask() const;

    AnalyticsMaintenanceTasksOptions options;

  private:
    AnalyticsControllerBase& _controller;
};

// "/tessel/v1/maintenance/analytics": POST on "sendUnsentEvents", "checkSessionFillLevel" or
// "cleanSentEvent" runs that part's own task once, at once, as a job on its strand, and answers
// without waiting; the scheduled tasks keep their times.
class AnalyticsMaintenanceResource : public ServerResourceHandlerBase {
  public:
    explicit AnalyticsMaintenanceResource(const AnalyticsTasks& tasks);
    const char* getResourceName() const override {
        return ServicePaths::Tessel::Maintenance::kAnalytics;
    }
};

}  // namespace ZT
