#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class RemoteEventDispatcher;
struct PointerEvent;

// A raw mouse event that code watching the pointer may feed in.
struct RawCursorEvent {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
};

// Something that takes raw mouse events.
class CursorResourceEventHandler {
  public:
    virtual ~CursorResourceEventHandler() = default;
    virtual void handleRawCursorEvent(const RawCursorEvent& event) = 0;
};

// A callable taking one argument.
template <class Argument>
class ActionType {
  public:
    virtual ~ActionType() = default;
    virtual void operator()(const Argument& argument) = 0;
};

// A callable bound to an object and one of its handlers.
template <class Target, class Argument>
class Action : public ActionType<Argument> {
  public:
    using Method = void (Target::*)(const Argument&);
    Action(Target* target, Method method) : _target(target), _method(method) {}
    void operator()(const Argument& argument) override { (_target->*_method)(argument); }

  private:
    Target* _target;
    Method _method;
};

// Told when a custom cursor was set (true) and when it was removed (false); on the main thread.
class CustomCursorListener {
  public:
    virtual ~CustomCursorListener() = default;
    virtual void setCustomCursorActive(bool active) = 0;
};

// What a cursor UPDATE asks for. Numbers outside the 32-bit float range keep the default.
struct CursorUpdate {
    float x = -1;
    float y = -1;
    bool showCursor = false;
    bool hideCursor = false;
    // False when the body is not a JSON object (nothing is to change).
    static bool read(const std::string& body, CursorUpdate& update);
};

// What a tracker POST asks for. A body that is not a JSON object keeps every default.
struct TrackerOptions {
    bool hideCursor = false;
    bool warpCursor = false;
    bool continuousWarpCursor = false;
    bool keepCursorHidden = false;
    int32_t clicksToIgnore = 1;  // 0 when a body is read without "initClickCount"
    static void read(const std::string& body, TrackerOptions& options);
};

// What a custom-cursor POST asks for.
struct CustomCursorRequest {
    std::string cursorName;
    int32_t x = 0;
    int32_t y = 0;
    // False when the body is not JSON, or the name is missing, empty, or not a plain resource
    // name ("/" or "..").
    static bool read(const std::string& body, CustomCursorRequest& request);
};

// "sampler": from POST to the first left-mouse-up, reports the colour under the pointer as it
// moves ("mouse.color.changed") and picks it on the click ("mouse.color.picked").
class EyeDropperResource : public ServerResourceHandlerBase, public CursorResourceEventHandler {
  public:
    explicit EyeDropperResource(RemoteEventDispatcher* dispatcher);
    ~EyeDropperResource() override;
    const char* getResourceName() const override { return "sampler"; }
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request) override;
    void handleRawCursorEvent(const RawCursorEvent&) override {}

    void onMouseMoved();
    void onMouseUp();

  private:
    void sampleAndDispatch(const char* event);
    void removeMonitors();

    RemoteEventDispatcher* _dispatcher;
    std::mutex _mutex;  // the monitors and the pick count
    int32_t _pickCount = 1;
    std::vector<int> _monitors;
    std::shared_ptr<EyeDropperResource*> _alive;  // handlers check it before they touch this
};

// "tracker": from POST to its final left-mouse-up, reports drags ("mouse.move") and the release
// ("mouse.up"), optionally hiding the cursor and holding it in place.
class TrackerResource : public ServerResourceHandlerBase, public CursorResourceEventHandler {
  public:
    TrackerResource(RemoteEventDispatcher* dispatcher,
                    const std::shared_ptr<std::atomic<int32_t>>& hiddenCount);
    ~TrackerResource() override;
    const char* getResourceName() const override { return "tracker"; }
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request) override;
    void handleRawCursorEvent(const RawCursorEvent&) override {}

    void onDrag(const PointerEvent* event);
    void onMouseUp(const PointerEvent* event);
    void stop();

  private:
    RemoteEventDispatcher* _dispatcher;
    std::shared_ptr<std::atomic<int32_t>> _hiddenCount;
    // Written on request threads, read by the handlers on the main thread.
    std::atomic<bool> _hideCursor{false};
    std::atomic<bool> _warpCursor{false};
    std::atomic<bool> _continuousWarp{false};
    std::atomic<int32_t> _clicksToIgnore{1};
    std::atomic<double> _startX{0};
    std::atomic<double> _startY{0};
    std::atomic<double> _lastX{0};
    std::atomic<double> _lastY{0};
    std::mutex _mutex;  // the monitors
    std::vector<int> _monitors;
    std::shared_ptr<TrackerResource*> _alive;
};

// "custom": sets (POST) or removes (DELETE) a custom cursor image over the program's windows.
class CustomCursorResource : public ServerResourceHandlerBase {
  public:
    CustomCursorResource(CustomCursorListener* listener, RemoteEventDispatcher* dispatcher);
    const char* getResourceName() const override { return "custom"; }
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request) override;

  private:
    CustomCursorListener* _listener;
};

// "cursor": moves, hides and shows the pointer (UPDATE); parent of "sampler", "tracker" and,
// with a listener, "custom". Every action answers 500 when the process has no pointer.
class CursorResource : public ServerResourceHandlerBase, public CursorResourceEventHandler {
  public:
    static constexpr const char* kNoPointerMessage = "No display is available for the pointer";

    // Neither is owned; the listener may be null (no "custom" child).
    CursorResource(RemoteEventDispatcher* dispatcher, CustomCursorListener* listener);
    const char* getResourceName() const override { return "cursor"; }
    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request) override;
    void handleRawCursorEvent(const RawCursorEvent& event) override;

    std::unique_ptr<ActionType<RawCursorEvent>> createRawCursorAction();
    int32_t getHiddenCount() const { return _hiddenCount->load(); }

  private:
    std::shared_ptr<std::atomic<int32_t>> _hiddenCount;
    RefPtr<EyeDropperResource> _sampler;
    RefPtr<TrackerResource> _tracker;
};

// Queues a move of the pointer on the main thread; returns at once.
void zt_warpCursorToXYAsync(double x, double y);

}  // namespace ZT
