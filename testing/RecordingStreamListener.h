#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "service/host/TesselEventStream.h"
#include "testing/StrandJobs.h"

namespace ZT {
namespace test {

// An in-process listener of the service's event stream that keeps every event it is sent, in
// order. Events are delivered on strand "kx.s.n": `drain` waits until everything queued there
// before it has run (at once when the jobs have shut down), so a test can tell that no event came;
// a strand that runs nothing within the bound fails the test.
class RecordingStreamListener : public TesselEventStreamListener {
  public:
    struct Event {
        std::string name;
        json::Object content;
    };

    // A listener registered with the process's event stream.
    static RefPtr<RecordingStreamListener> attach() {
        RefPtr<RecordingStreamListener> listener(new RecordingStreamListener);
        TesselEventStream& stream = TesselEventStream::getInstance();
        listener->id = stream.nextListenerId();
        stream.addListener(RefPtr<TesselEventStreamListener>(listener));
        return listener;
    }

    void detach() { TesselEventStream::getInstance().removeListener(id); }

    bool send(const std::string& eventName, const Serializable& content) override {
        json::Object object;
        content.populateJsonObject(object);
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back({eventName, object});
        return true;
    }

    // Waits for the delivery strand to run what was queued before this call (at once when the
    // jobs have shut down: nothing queued there runs any more); a failure of the test naming the
    // strand when it does not within the bound.
    static void drain(std::chrono::milliseconds limit = kStrandWaitLimit) {
        WaitForStrand(TesselEventStream::kDeliveryPool, TesselEventStream::kDeliveryStrand, limit);
    }

    std::vector<Event> events() {
        drain();
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    std::vector<std::string> names() {
        std::vector<std::string> names;
        for (const Event& event : events()) {
            names.push_back(event.name);
        }
        return names;
    }
    void clear() {
        drain();
        std::lock_guard<std::mutex> lock(_mutex);
        _events.clear();
    }

  private:
    std::mutex _mutex;
    std::vector<Event> _events;
};

}  // namespace test
}  // namespace ZT
