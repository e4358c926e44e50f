#pragma once

#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

// Pool and strand on which every controller delivers its notifications, one at a time in the
// order they were posted.
constexpr const char* kNotificationPool = "kx.s.p";
constexpr const char* kNotificationStrand = "kx.s.n";

// Base of the service's controllers: a list of visitors that notifications are delivered to, on
// the notification strand. A notification class offers `accept(Visitor&)`.
template <class Notification, class Visitor>
class BaseServiceController {
  public:
    virtual ~BaseServiceController() = default;

    // Asked before a notification is posted.
    virtual bool shouldNotify(const RefPtr<Notification>& notification) { return true; }

    // Appends a visitor; the caller keeps it alive for the life of the process.
    void addVisitor(Visitor* visitor) {
        ScopedLock lock(_visitorsMutex);
        _visitors.push_back(visitor);
    }

    // Delivers the notification to every visitor, in registration order, from a job on the
    // notification strand; returns at once.
    void notifyService(const RefPtr<Notification>& notification) {
        if (notification.isNull() || !shouldNotify(notification)) {
            return;
        }
        RefPtr<Notification> held = notification;
        JobManager::getInstance().submitJob(makeLambdaJob([this, held]() {
                                                ScopedLock lock(_visitorsMutex);
                                                for (Visitor* visitor : _visitors) {
                                                    held->accept(*visitor);
                                                }
                                                return eJobSuccess;
                                            }),
                                            kNotificationPool, kNotificationStrand, 0);
    }

  protected:
    Mutex _visitorsMutex;
    std::vector<Visitor*> _visitors;
};

}  // namespace ZT
