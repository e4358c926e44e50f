#pragma once

#include "model/TaskActivityProgress.h"

namespace ZT {

// Posts the page's copy of a task's events through the application's notifier.
void postTaskEventToPage(const char* eventName, const Serializable& content);

// A task activity of the application (Task is TaskActivityProgress or one of its subclasses):
// every event goes to the web page through the notifier of the running application, unthrottled,
// on the reporting thread. The event-stream request id plays no part.
template <class Task = TaskActivityProgress>
class ZTATaskActivityProgress : public Task {
  protected:
    using Task::Task;

    void deliver(const char* eventName, const Serializable& content) override {
        postTaskEventToPage(eventName, content);
    }
};

}  // namespace ZT
