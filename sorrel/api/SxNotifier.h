#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "sorrel/api/SxApiPart.h"

class Serializable;

namespace SX_2_3 {

class SxNotification;

// "notifier": named events between native code and the page. A native post is broadcast to the
// page (to "/sx_api/notifier") and handed to the native listeners of its type; a post from the
// page reaches the native listeners only.
//
// Any thread may post, register and deregister. Listeners run on the posting thread, in
// registration order, from a copy of the list taken under the lock, so a listener may itself
// post, register or deregister.
class SxNotifier : public SxApiPart {
  public:
    using Listener = std::function<void(const RefPtr<SxNotification>& notification)>;

    SxNotifier();
    ~SxNotifier() override;

    virtual void postNotification(const std::string& type, const Serializable& data);
    // An empty handle does nothing.
    virtual void postNotification(const RefPtr<SxNotification>& notification);
    // Ids start at 1 and are unique across types.
    virtual int32_t registerForNotifications(const std::string& type, Listener listener);
    // A type or id that is not registered changes nothing.
    virtual void deregisterForNotifications(const std::string& type, int32_t id);

    // A notification from the page: 400 when it is not an object with "type".
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override;
    const char* getResourceName() const override { return "notifier"; }

    // Calls the type's listeners; an exception from one does not stop the next.
    virtual void _postLocalNotification(const RefPtr<SxNotification>& notification);

  private:
    using Registrations = std::vector<std::pair<int32_t, Listener>>;

    ZT::Mutex _listenersMutex;  // guards the listeners and the counter
    std::map<std::string, Registrations> _listeners;
    int32_t _registrationCounter;
};

}  // namespace SX_2_3
