/*
 * Hands a task event to the notifier of the current application host and silently drops it when
 * there is no host or the host has no notifier.
 */
#include "app/services/ZTATaskActivityProgress.h"

#include "app/controller/TarnbyAppNotifier.h"
#include "app/services/AppServicesHost.h"

namespace ZT {

void postTaskEventToPage(const char* eventName, const Serializable& content) {
    AppServicesHost* host = AppServicesHost::current();
    if (host == nullptr) {
        return;  // no application, no page
    }
    const RefPtr<TarnbyAppNotifier> notifier = host->getNotifier();
    if (notifier) {
        notifier->post(eventName, content);
    }
}

}  // namespace ZT
