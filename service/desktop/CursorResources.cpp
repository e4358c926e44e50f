/*
 * Answers requests that move, hide or show the mouse pointer, pick a colour from the screen,
 * follow a drag or set a custom cursor image. CursorResource handles plain updates itself and
 * registers a handler for each of the other tasks. The sampler and the tracker add mouse monitors
 * whose callbacks send events through the dispatcher, and a weak pointer ties those callbacks to
 * the life of their handler. CursorResource and the tracker share one count of hides, so either
 * can undo them all. Custom images are set by jobs on the UI pool, after the request has been
 * answered.
 */
#include "service/desktop/CursorResources.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "messaging/RemoteEventDispatcher.h"
#include "messaging/ServerRequest.h"
#include "platform/desktop/PointerDevice.h"

namespace ZT {

namespace {

// Asks for the current device on each use instead of keeping a reference between requests.
PointerDevice& pointer() {
    return PointerDevice::current();
}

// Turns a parse exception into false, so a malformed body is an ordinary case for the callers,
// each of which decides whether it is an error.
bool readObject(const std::string& body, json::Object& object) {
    try {
        json::Reader::Read(object, body);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A number that fits a float; otherwise the output keeps its value.
void readFloat(const json::Object& object, const char* name, float& out) {
    double value = 0;
    // The range is checked before the cast because converting a double that is too large for a
    // float is undefined in C++. A value of 1e39, for example, is above FLT_MAX and leaves the
    // output alone.
    if (GetJsonType<json::Number>(name, value, object) && std::isfinite(value) &&
        std::fabs(value) <= FLT_MAX) {
        out = static_cast<float>(value);
    }
}

// Without a dispatcher the event is dropped, so the callers need no check of their own.
void dispatch(RemoteEventDispatcher* dispatcher, const char* event, const Serializable& body) {
    if (dispatcher != nullptr) {
        dispatcher->getRemoteDispatcher()(event, body);
    }
}

// The status goes out twice, in the body and as the return value. When the request has no writer,
// the return value is all there is.
int16_t answerNoPointer(const RefPtr<ServerRequest>& request) {
    if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
        writer->addToMessage(_JSON_BUILDER()
                                 .int32("status", ServerResourceHandlerBase::kInternalError)
                                 .string("message", CursorResource::kNoPointerMessage));
    }
    return ServerResourceHandlerBase::kInternalError;
}

// Each counted hide is matched by one showCursor call, so a count of 3 makes three calls. With a
// count of zero the device is not touched.
void showHiddenCursor(std::atomic<int32_t>& hiddenCount) {
    while (hiddenCount.load() > 0) {
        hiddenCount.fetch_sub(1);
        pointer().showCursor();
    }
    hiddenCount.store(0);
}

// Set on the main thread only: whether the program shows a custom cursor.
bool g_customCursorSet = false;

// Takes down the custom cursor that is showing, then puts up the named one. An empty name stops
// after the first half, which is how a cursor is removed.
class CustomCursorSetJob : public Job {
  public:
    CustomCursorSetJob(const std::string& name, int32_t x, int32_t y,
                       CustomCursorListener* listener)
        : _name(name), _x(x), _y(y), _listener(listener) {}
    const char* getJobIdentifier() const override { return "zt.cursor.set"; }
    eJobResult executeJob() override {
        // The old cursor goes before the new one is looked up. If the lookup or the device then
        // fails, the arrow is showing and the listener has already heard that no custom cursor is
        // active.
        if (g_customCursorSet) {
            g_customCursorSet = false;
            if (_listener != nullptr) {
                _listener->setCustomCursorActive(false);
            }
            pointer().setStandardCursor(PointerDevice::StandardCursor::kArrow);
        }
        if (_name.empty()) {
            return eJobSuccess;
        }
        std::string path;
        // The name is tried as given and then with an extension, so hand is looked up as hand and
        // after that as hand.png.
        if (!PlatformLocations::getPathToBundleResource(_name, path) &&
            !PlatformLocations::getPathToBundleResource(_name + ".png", path)) {
            return eJobFailed;
        }
        if (!pointer().setCustomCursor(path, _x, _y)) {
            return eJobFailed;
        }
        g_customCursorSet = true;
        // Only now: the listener must not hear of a cursor that never appeared.
        if (_listener != nullptr) {
            _listener->setCustomCursorActive(true);
        }
        return eJobSuccess;
    }

  private:
    const std::string _name;
    const int32_t _x;
    const int32_t _y;
    // Not owned and possibly null. The job runs after the request has returned, so a listener that
    // is given must still exist by then.
    CustomCursorListener* _listener;
};

}  // namespace

// Fails only when the body cannot be parsed. A field that is missing or of the wrong type keeps
// the value the caller's object already had.
bool CursorUpdate::read(const std::string& body, CursorUpdate& update) {
    json::Object object;
    if (!readObject(body, object)) {
        return false;
    }
    readFloat(object, "x", update.x);
    readFloat(object, "y", update.y);
    GetJsonType<json::Boolean>("showCursor", update.showCursor, object);
    GetJsonType<json::Boolean>("hideCursor", update.hideCursor, object);
    return true;
}

// Options are optional: an empty or unreadable body leaves the object as it came, and tracking
// goes on with those settings.
void TrackerOptions::read(const std::string& body, TrackerOptions& options) {
    json::Object object;
    if (body.empty() || !readObject(body, object)) {
        return;
    }
    GetJsonType<json::Boolean>("hideCursor", options.hideCursor, object);
    GetJsonType<json::Boolean>("warpCursor", options.warpCursor, object);
    GetJsonType<json::Boolean>("continuousWarpCursor", options.continuousWarpCursor, object);
    GetJsonType<json::Boolean>("keepCursorHidden", options.keepCursorHidden, object);
    int clicks = 0;  // the fraction is dropped; absent or out of range: none to ignore
    options.clicksToIgnore =
        GetJsonType<json::Number>("initClickCount", clicks, object) ? clicks : 0;
}

// The name is required, while x and y keep their defaults when absent. The request may be partly
// filled even when the result is false, so the caller must look at the result first.
bool CustomCursorRequest::read(const std::string& body, CustomCursorRequest& request) {
    json::Object object;
    if (!readObject(body, object) ||
        !GetJsonType<json::String>("cursorName", request.cursorName, object)) {
        return false;
    }
    int value = 0;
    if (GetJsonType<json::Number>("x", value, object)) {
        request.x = value;
    }
    if (GetJsonType<json::Number>("y", value, object)) {
        request.y = value;
    }
    // A resource of the program, never a path of the client's choosing.
    const std::string& name = request.cursorName;
    // The name hand passes, while an empty name, a/b and a..b are refused, since two dots in a row
    // anywhere are enough.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// ---- sampler ----

EyeDropperResource::EyeDropperResource(RemoteEventDispatcher* dispatcher)
    : _dispatcher(dispatcher), _alive(std::make_shared<EyeDropperResource*>(this)) {}

EyeDropperResource::~EyeDropperResource() {
    // The token goes first: once no running callback holds it, later ones get null from lock() and
    // do nothing while the monitors are being removed.
    _alive.reset();
    removeMonitors();
}

// The list is swapped out under the lock and the device is called after its release, so no device
// call here is made with the mutex held. A second call finds an empty list and does nothing.
void EyeDropperResource::removeMonitors() {
    std::vector<int> monitors;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        monitors.swap(_monitors);
    }
    for (int id : monitors) {
        pointer().removeMonitor(id);
    }
}

int16_t EyeDropperResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    if (!pointer().isAvailable()) {
        return answerNoPointer(request);
    }
    // Callbacks capture a weak pointer, so a monitor that is still registered does not keep the
    // token alive after the destructor has dropped it.
    std::weak_ptr<EyeDropperResource*> alive = _alive;
    std::lock_guard<std::mutex> lock(_mutex);
    _pickCount = 0;
    // A repeated request resets the pick count but adds no second pair of monitors, which would
    // report each movement twice.
    if (_monitors.empty()) {
        _monitors.push_back(pointer().addMonitor(PointerDevice::Monitor::kLeftMouseUp,
                                                 [alive](const PointerEvent&) {
                                                     if (auto self = alive.lock()) {
                                                         (*self)->onMouseUp();
                                                     }
                                                 }));
        _monitors.push_back(
            pointer().addMonitor(PointerDevice::Monitor::kMouseMoved, [alive](const PointerEvent&) {
                if (auto self = alive.lock()) {
                    (*self)->onMouseMoved();
                }
            }));
    }
    return 0;
}

int16_t EyeDropperResource::handleDeleteRequest(const RefPtr<ServerRequest>& request) {
    if (!pointer().isAvailable()) {
        return answerNoPointer(request);
    }
    removeMonitors();
    return 0;
}

void EyeDropperResource::sampleAndDispatch(const char* event) {
    double x = 0;
    double y = 0;
    double r = 0;
    double g = 0;
    double b = 0;
    if (!pointer().getLocation(x, y) || !pointer().samplePixel(x, y, r, g, b)) {
        return;  // on no screen: nothing to report
    }
    // The samples are scaled by 255 and not rounded here, so 0.5 becomes 127.5.
    dispatch(_dispatcher, event,
             _JSON_BUILDER().number("r", r * 255).number("g", g * 255).number("b", b * 255));
}

void EyeDropperResource::onMouseMoved() {
    pointer().setStandardCursor(PointerDevice::StandardCursor::kCrosshair);
    sampleAndDispatch("mouse.color.changed");
}

void EyeDropperResource::onMouseUp() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The count starts at 0, so the first release passes the test and makes the pick. The lock
        // must end with this block, because removeMonitors takes the same mutex, which is not
        // recursive.
        if (_monitors.empty() || _pickCount-- >= 1) {
            return;  // stopped already, or not the first click
        }
    }
    removeMonitors();
    // Reports the colour at the final position as a change before the pick itself. This also sets
    // the crosshair again, so the arrow has to be restored after it.
    onMouseMoved();
    pointer().setStandardCursor(PointerDevice::StandardCursor::kArrow);
    sampleAndDispatch("mouse.color.picked");
}

// ---- tracker ----

TrackerResource::TrackerResource(RemoteEventDispatcher* dispatcher,
                                 const std::shared_ptr<std::atomic<int32_t>>& hiddenCount)
    : _dispatcher(dispatcher),
      _hiddenCount(hiddenCount),
      _alive(std::make_shared<TrackerResource*>(this)) {}

TrackerResource::~TrackerResource() {
    _alive.reset();
    std::vector<int> monitors;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        monitors.swap(_monitors);
    }
    for (int id : monitors) {
        pointer().removeMonitor(id);
    }
}

// Stores the options and the starting point before any monitor is added, because the callbacks and
// stop() read them. The request is answered with the starting position, and movement follows as
// events.
int16_t TrackerResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    PointerDevice& device = pointer();
    if (!device.isAvailable()) {
        return answerNoPointer(request);
    }
    TrackerOptions options;
    TrackerOptions::read(request->getContent(), options);
    _warpCursor = options.warpCursor;
    _continuousWarp = options.continuousWarpCursor;
    _clicksToIgnore = options.clicksToIgnore;
    bool hide = options.hideCursor;
    if (hide) {
        // Counted together with the device call, so that showHiddenCursor later makes as many show
        // calls as there were hides.
        _hiddenCount->fetch_add(1);
        device.hideCursor();
        if (options.keepCursorHidden) {
            hide = false;  // stopping leaves it hidden
        }
    }
    _hideCursor = hide;

    double x = 0;
    double y = 0;
    device.getLocation(x, y);
    // The starting point is kept apart from the last position, because stop() warps the pointer
    // back to it when warpCursor was asked for.
    _startX = x;
    _startY = y;
    _lastX = x;
    _lastY = y;
    const bool leftPressed = (device.getPressedButtons() & PointerDevice::kLeftButton) != 0;
    if (options.continuousWarpCursor) {
        device.setCoupled(false);
    }
    {
        std::weak_ptr<TrackerResource*> alive = _alive;
        std::lock_guard<std::mutex> lock(_mutex);
        // A second request while tracking is on replaces the options and the starting point but
        // keeps the monitors already in place.
        if (_monitors.empty()) {
            _monitors.push_back(device.addMonitor(PointerDevice::Monitor::kLeftMouseDragged,
                                                  [alive](const PointerEvent& event) {
                                                      if (auto self = alive.lock()) {
                                                          (*self)->onDrag(&event);
                                                      }
                                                  }));
            _monitors.push_back(device.addMonitor(PointerDevice::Monitor::kLeftMouseUp,
                                                  [alive](const PointerEvent& event) {
                                                      if (auto self = alive.lock()) {
                                                          (*self)->onMouseUp(&event);
                                                      }
                                                  }));
        }
    }
    if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
        writer->addToMessage(
            _JSON_BUILDER().number("x", x).number("y", y).number("dx", 0).number("dy", 0));
    }
    // This stands in for the release that no monitor will see. With no clicks to ignore it ends
    // tracking at once, within this request. With initClickCount 1 it uses up that one, and the
    // next real release ends tracking.
    if (!leftPressed) {
        onMouseUp(nullptr);  // released before tracking began
    }
    return 0;
}

int16_t TrackerResource::handleDeleteRequest(const RefPtr<ServerRequest>& request) {
    if (!pointer().isAvailable()) {
        return answerNoPointer(request);
    }
    stop();
    return 0;
}

void TrackerResource::onDrag(const PointerEvent* event) {
    double x = 0;
    double y = 0;
    pointer().getLocation(x, y);
    const double dx = event != nullptr ? event->dx : 0;
    const double dy = event != nullptr ? event->dy : 0;
    _lastX = x;
    _lastY = y;
    dispatch(_dispatcher, "mouse.move",
             _JSON_BUILDER().number("x", x).number("y", y).number("dx", dx).number("dy", dy));
}

void TrackerResource::onMouseUp(const PointerEvent* event) {
    // fetch_sub returns the value before the subtraction. Starting at 1, the first release sees 1
    // and is ignored, and the second sees 0 and goes on to finish.
    if (_clicksToIgnore.fetch_sub(1) > 0) {
        return;
    }
    // The last movement is sent before stop(), whose warp could otherwise change the position that
    // is reported.
    onDrag(event);
    stop();
    dispatch(_dispatcher, "mouse.up", SerializableJsonObject());
}

void TrackerResource::stop() {
    PointerDevice& device = pointer();
    // The exchange lets one call claim the showing, so a second stop() does not repeat it. The
    // count is shared, so hides made through CursorResource's update request end here as well.
    if (_hideCursor.exchange(false)) {
        showHiddenCursor(*_hiddenCount);
    }
    if (_warpCursor) {
        device.warp(_startX, _startY);
    }
    device.setCoupled(true);
    std::vector<int> monitors;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        monitors.swap(_monitors);
    }
    for (int id : monitors) {
        device.removeMonitor(id);
    }
}

// ---- custom ----

CustomCursorResource::CustomCursorResource(CustomCursorListener* listener,
                                           RemoteEventDispatcher* dispatcher)
    : _listener(listener) {}

int16_t CustomCursorResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    CustomCursorRequest body;
    // The body is checked before the device, so a malformed request gets kBadRequest even where
    // there is no pointer.
    if (!CustomCursorRequest::read(request->getContent(), body)) {
        return kBadRequest;
    }
    if (!pointer().isAvailable()) {
        return answerNoPointer(request);
    }
    // A result of 0 means that the job was queued, not that the cursor is showing. A missing image
    // makes the job fail later, and this answer does not tell.
    JobManager::getInstance().submitJob(
        RefPtr<Job>(new CustomCursorSetJob(body.cursorName, body.x, body.y, _listener)),
        JobManager::kUIPool, 0);
    return 0;
}

int16_t CustomCursorResource::handleDeleteRequest(const RefPtr<ServerRequest>& request) {
    if (!pointer().isAvailable()) {
        return answerNoPointer(request);
    }
    // The empty name makes the job restore the arrow if a custom cursor is showing, and do nothing
    // otherwise.
    JobManager::getInstance().submitJob(
        RefPtr<Job>(new CustomCursorSetJob(std::string(), 0, 0, _listener)), JobManager::kUIPool,
        0);
    return 0;
}

// ---- cursor ----

CursorResource::CursorResource(RemoteEventDispatcher* dispatcher, CustomCursorListener* listener)
    : _hiddenCount(std::make_shared<std::atomic<int32_t>>(0)),
      _sampler(new EyeDropperResource(dispatcher)),
      _tracker(new TrackerResource(dispatcher, _hiddenCount)) {
    addHandler(_sampler);
    addHandler(_tracker);
    // Custom cursors are offered only where there is a listener to be told of them; without one
    // the handler is not registered.
    if (listener != nullptr) {
        addHandler(
            RefPtr<ServerResourceHandlerBase>(new CustomCursorResource(listener, dispatcher)));
    }
}

int16_t CursorResource::handleGetRequest(const RefPtr<ServerRequest>&) {
    return 404;
}

int16_t CursorResource::handleUpdateRequest(const RefPtr<ServerRequest>& request) {
    if (!pointer().isAvailable()) {
        return answerNoPointer(request);
    }
    const std::string& body = request->getContent();
    CursorUpdate update;
    // An empty or unreadable body is accepted as an update that changes nothing, unlike the custom
    // cursor request, which refuses it.
    if (body.empty() || !CursorUpdate::read(body, update)) {
        return 0;
    }
    PointerDevice& device = pointer();
    // Both coordinates must be zero or more for a move, so x 10 with y -1 leaves the pointer where
    // it is.
    if (update.x >= 0 && update.y >= 0) {
        device.warp(update.x, update.y);
    }
    // Showing wins when both flags are set. It undoes all counted hides, including one the tracker
    // was told to keep, while each hide request adds just one.
    if (update.showCursor) {
        showHiddenCursor(*_hiddenCount);
        device.setCoupled(true);
    } else if (update.hideCursor) {
        _hiddenCount->fetch_add(1);
        device.hideCursor();
    }
    return 0;
}

// The sampler is what uses raw events, so they are passed straight on to it.
void CursorResource::handleRawCursorEvent(const RawCursorEvent& event) {
    _sampler->handleRawCursorEvent(event);
}

// The caller owns the returned action, which is bound to this object and calls back into it.
std::unique_ptr<ActionType<RawCursorEvent>> CursorResource::createRawCursorAction() {
    return std::unique_ptr<ActionType<RawCursorEvent>>(
        new Action<CursorResource, RawCursorEvent>(this, &CursorResource::handleRawCursorEvent));
}

void zt_warpCursorToXYAsync(double x, double y) {
    // Returns before the pointer moves. The coordinates are captured by value because the job runs
    // when the arguments of this call may be gone.
    JobManager::getInstance().submitJob(makeLambdaJob([x, y] {
                                            pointer().warp(x, y);
                                            return eJobSuccess;
                                        }),
                                        JobManager::kUIPool, 0);
}

}  // namespace ZT
