/*
 * Wraps three controller operations as periodic tasks and as request parts that run them on
 * demand. AnalyticsTasks chooses the period, name and operation, and makeTask binds them into a
 * task. The maintenance resource has separate tasks made for its parts, so a request does not
 * disturb a scheduled one. Periods are read when a task is made; options changed afterwards affect
 * only later tasks.
 */
#include "service/analytics/AnalyticsTasks.h"

#include <functional>

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/BasicServerHandlerPart.h"
#include "service/analytics/AnalyticsControllerBase.h"

namespace ZT {

namespace {

using Operation = RefPtr<Promise<bool>> (AnalyticsControllerBase::*)();

// The operation is a member pointer, so a further task needs only a controller method without
// arguments that returns a promise of bool.
RefPtr<PeriodicTask> makeTask(AnalyticsControllerBase& controller, int64_t period,
                              const char* name, Operation operation) {
    RefPtr<PeriodicTask> task(new PeriodicTask(period, AnalyticsControllerBase::kStoreStrand,
                                               AnalyticsControllerBase::kStorePool, name));
    AnalyticsControllerBase* target = &controller;
    task->runFunction = [target, operation](ScheduledTask*) {
        (target->*operation)();  // the operation handles and logs its own failures
        return true;
    };
    return task;
}

RefPtr<ServerResourceHandlerBase> runsTask(const char* part, const RefPtr<PeriodicTask>& task) {
    // The handler shares ownership of the task, which would otherwise vanish with the
    // constructor's temporary. The base type is what the job manager is given.
    RefPtr<ScheduledTask> own = task;
    return RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        part, BasicServerHandlerPart::Handler(), BasicServerHandlerPart::Handler(),
        [own](const RefPtr<ServerRequest>&) -> int16_t {
            JobManager::getInstance().submitTaskAsImmediateJob(own);
            return 0;
        }));
}

}  // namespace

bool AnalyticsMaintenanceTasksOptions::populateJsonObject(json::Object& object) const {
    // JSON numbers are doubles here; whole seconds stay exact up to 2^53.
    object["sendUnsentEventDataPeriod"] = json::Number(static_cast<double>(sendUnsentEventDataPeriod));
    object["checkFillLevelPeriod"] = json::Number(static_cast<double>(checkFillLevelPeriod));
    object["cleanSentEventDataPeriod"] = json::Number(static_cast<double>(cleanSentEventDataPeriod));
    return true;
}

bool AnalyticsMaintenanceTasksOptions::initWithJsonObject(const json::Object& object) {
    // Members that are absent keep their value: {"checkFillLevelPeriod": 60} read into fresh
    // options gives 600, 60 and 600.
    GetJsonType<json::Number, int64_t>("sendUnsentEventDataPeriod", sendUnsentEventDataPeriod,
                                       object);
    GetJsonType<json::Number, int64_t>("checkFillLevelPeriod", checkFillLevelPeriod, object);
    GetJsonType<json::Number, int64_t>("cleanSentEventDataPeriod", cleanSentEventDataPeriod,
                                       object);
    return true;
}

AnalyticsTasks::AnalyticsTasks(AnalyticsControllerBase& controller) : _controller(controller) {}

RefPtr<PeriodicTask> AnalyticsTasks::createSendPeriodicEventDataTask() const {
    return makeTask(_controller, options.sendUnsentEventDataPeriod, kSendUnsentEventDataTask,
                    &AnalyticsControllerBase::sendUnsentEventData);
}

RefPtr<PeriodicTask> AnalyticsTasks::createCheckSessionFillLevelTask() const {
    return makeTask(_controller, options.checkFillLevelPeriod, kCheckSessionFillLevelTask,
                    &AnalyticsControllerBase::checkSessionFillLevel);
}

RefPtr<PeriodicTask> AnalyticsTasks::createCleanSentEventDataTask() const {
    return makeTask(_controller, options.cleanSentEventDataPeriod, kCleanSentEventDataTask,
                    &AnalyticsControllerBase::cleanSentEventData);
}

AnalyticsMaintenanceResource::AnalyticsMaintenanceResource(const AnalyticsTasks& tasks) {
    // The part names are what clients address; they differ from the task names. The tasks argument
    // is used only during construction.
    addHandler(runsTask("sendUnsentEvents", tasks.createSendPeriodicEventDataTask()));
    addHandler(runsTask("checkSessionFillLevel", tasks.createCheckSessionFillLevelTask()));
    addHandler(runsTask("cleanSentEvent", tasks.createCleanSentEventDataTask()));
}

}  // namespace ZT
