/*
 * Drives the pointer of an X display over a private connection that calling threads and one reader
 * thread share under a single mutex. Queries, warps and pixel samples run on the caller's thread.
 * Raw input events are read by the reader, matched to the monitors and passed to the UI pool as
 * jobs, so handlers run without the mutex. The reader starts only when XInput2 and the wake pipe
 * are there, and the destructor stops it before it closes the connection. The cursor over the
 * program's windows is set through GDK and uses none of this state.
 */
#include "platform/desktop/X11PointerDevice.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "platform/desktop/MainThread.h"

namespace ZT {

namespace {

// The longest an event already in Xlib's queue waits for the reader; an idle reader looks about 20
// times a second.
constexpr int kQueueCheckMilliseconds = 50;

// A mask's low bits from 0 to 1.
double component(unsigned long pixel, unsigned long mask) {
    // A mask without bits would give the loop below no set bit to stop at.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    const unsigned long max = mask >> shift;
    // With mask 0xFF0000 the shift is 16 and max 255, so pixel 0x336699 gives 0x33 / 255 = 51 /
    // 255 = 0.2.
    return static_cast<double>((pixel & mask) >> shift) / static_cast<double>(max);
}

// Reaches just the toplevels that exist now; a window opened later keeps its own cursor until the
// next call.
void setCursorOnProgramWindows(GdkCursor* cursor) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        // Null until the widget is realized.
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(item->data));
        if (window != nullptr) {
            gdk_window_set_cursor(window, cursor);
        }
    }
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    g_list_free(windows);
}

// The device's own connections. Xlib ends the process when a connection loses its server (the
// toolkit's handler does too): for these connections, read on a thread of their own, the loss only
// ends their use, as it may come between any check and the next read.
std::mutex g_ownConnectionsMutex;
std::set<Display*> g_ownConnections;
XIOErrorHandler g_previousIOErrorHandler = nullptr;

// Runs on whichever thread hit the broken connection. For an own connection it returns, and Xlib
// goes on to that connection's exit handler; for others it hands over to the handler that was
// there before.
int onIOError(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        // The lock ends with this block, so the previous handler, which may not return, runs
        // without it.
        std::lock_guard<std::mutex> lock(g_ownConnectionsMutex);
        if (g_ownConnections.count(display) != 0) {
            return 0;
        }
        previous = g_previousIOErrorHandler;
    }
    if (previous != nullptr) {
        return previous(display);
    }
    std::_Exit(1);
}

// Xlib calls this after onIOError returns. Its default would exit the process; returning lets the
// failed Xlib call return to its caller.
void keepRunningAfterIOError(Display*, void*) {}

void adoptConnection(Display* display) {
    XSetIOErrorExitHandler(display, keepRunningAfterIOError, nullptr);
    std::lock_guard<std::mutex> lock(g_ownConnectionsMutex);
    // With no own connection left, another handler may have been set since, so onIOError is put in
    // place again.
    if (g_ownConnections.empty()) {
        // Chains to the handler in place now (the toolkit's, once it is initialised).
        XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
        // After an earlier device was closed onIOError may still be installed; recording it as its
        // own predecessor would make it call itself without end.
        if (previous != onIOError) {
            g_previousIOErrorHandler = previous;
        }
    }
    g_ownConnections.insert(display);
}

// Closes before erasing: an I/O error during XCloseDisplay must still find the connection in the
// set, or it would end the process.
void closeConnection(Display* display) {
    XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(g_ownConnectionsMutex);
    g_ownConnections.erase(display);
}

}  // namespace

// _mutex guards each use of the connection once the reader runs. Methods ending in Locked, and
// selectRawEvents, expect the caller to hold it, and it is not recursive.
class X11PointerDevice::Impl {
  public:
    Impl() {
        _display = XOpenDisplay(nullptr);
        if (_display == nullptr) {
            return;
        }
        adoptConnection(_display);
        _root = DefaultRootWindow(_display);
        int event = 0;
        int error = 0;
        _hasFixes = XFixesQueryExtension(_display, &event, &error);
        // XIQueryVersion takes the version the client speaks, here 2.0, and must succeed before
        // other XInput2 requests.
        int major = 2;
        int minor = 0;
        _hasInput2 = XQueryExtension(_display, "XInputExtension", &_xiOpcode, &event, &error) &&
                     XIQueryVersion(_display, &major, &minor) == Success;
        // Without the pipe or XInput2 no thread starts: monitors are refused while queries and
        // warps still work. The thread starts last, when the root window and opcode it reads are
        // set.
        if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK) == 0 && _hasInput2) {
            _reader = std::thread([this] { readEvents(); });
        }
    }

    // The order matters: the reader uses both the pipe and the connection, so it is joined before
    // either is closed. The byte ends its poll at once instead of after the timeout.
    ~Impl() {
        if (_reader.joinable()) {
            _stopping = true;
            const char byte = 0;
            (void)!write(_wake[1], &byte, 1);
            // A reader that already returned by itself is still joinable and must be joined too.
            _reader.join();
        }
        if (_wake[0] >= 0) {
            close(_wake[0]);
            close(_wake[1]);
        }
        if (_display != nullptr) {
            closeConnection(_display);
        }
    }

    bool available() const { return _display != nullptr; }

    bool location(double& x, double& y, uint32_t* buttons) {
        if (_display == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        return queryLocked(x, y, buttons);
    }

    void warp(double x, double y) {
        if (_display == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        // No source window makes the move unconditional, and the root as destination makes the
        // coordinates absolute. Rounding goes to the nearest pixel: 10.6 becomes 11.
        XWarpPointer(_display, None, _root, 0, 0, 0, 0, static_cast<int>(std::lround(x)),
                     static_cast<int>(std::lround(y)));
        // Xlib buffers requests that need no reply; without the flush the move would wait for some
        // later call.
        XFlush(_display);
    }

    void setVisible(bool visible) {
        if (_display == nullptr || !_hasFixes) {
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (visible) {
            XFixesShowCursor(_display, _root);
        } else {
            XFixesHideCursor(_display, _root);
        }
        XFlush(_display);
    }

    void setCoupled(bool coupled) {
        double x = 0;
        double y = 0;
        std::lock_guard<std::mutex> lock(_mutex);
        // The place to hold is the one at the moment of uncoupling; handleLocked warps back to it
        // after each movement. Coupling again only clears the flag.
        if (!coupled && queryLocked(x, y, nullptr)) {
            _holdX = x;
            _holdY = y;
        }
        _uncoupled = !coupled;
    }

    bool sample(double x, double y, double& red, double& green, double& blue) {
        if (_display == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        // Zeroed, so that if the attributes cannot be read the size is 0 by 0 and every point is
        // refused below.
        XWindowAttributes root = {};
        XGetWindowAttributes(_display, _root, &root);
        // Floor, not a cast: -0.5 becomes -1 and is refused, where a cast would give pixel 0. On a
        // root 1920 wide, 1919.9 reads column 1919 and 1920.0 is refused.
        const int px = static_cast<int>(std::floor(x));
        const int py = static_cast<int>(std::floor(y));
        // XGetImage outside the root is a protocol error, which Xlib's default error handler
        // answers by ending the process.
        if (px < 0 || py < 0 || px >= root.width || py >= root.height) {
            return false;  // on no screen
        }
        XImage* image = XGetImage(_display, _root, px, py, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return false;
        }
        const unsigned long pixel = XGetPixel(image, 0, 0);
        // The image's own masks say where each component lies, so a 5-6-5 layout works too: its
        // green mask 0x07E0 scales by 63.
        red = component(pixel, image->red_mask);
        green = component(pixel, image->green_mask);
        blue = component(pixel, image->blue_mask);
        XDestroyImage(image);
        return true;
    }

    int addMonitor(Monitor kind, Handler handler) {
        // Without a reader nothing would deliver events. This also covers a display that did not
        // open.
        if (!_reader.joinable()) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        // Counts up from 1, which leaves 0 free to mean failure.
        const int id = ++_lastId;
        _monitors[id] = Entry{kind, std::move(handler)};
        // The first monitor turns the server's raw events on and removing the last turns them off,
        // so none arrive while nobody listens.
        if (_monitors.size() == 1) {
            selectRawEvents(true);
        }
        return id;
    }

    void removeMonitor(int id) {
        std::lock_guard<std::mutex> lock(_mutex);
        // An unknown or already removed id erases nothing and so leaves the selection alone. A job
        // submitted earlier still calls its own copy of the handler.
        if (_monitors.erase(id) != 0 && _monitors.empty()) {
            selectRawEvents(false);
        }
    }

  private:
    struct Entry {
        Monitor kind;
        Handler handler;
    };

    // Needs _mutex held. False when the pointer is on another screen of the display, and then the
    // outputs stay as they were; buttons may be null.
    bool queryLocked(double& x, double& y, uint32_t* buttons) {
        Window rootReturn = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(_display, _root, &rootReturn, &child, &rootX, &rootY, &winX, &winY,
                           &mask)) {
            return false;
        }
        x = rootX;
        y = rootY;
        if (buttons != nullptr) {
            *buttons = (mask & Button1Mask) != 0 ? kLeftButton : 0;
        }
        return true;
    }

    void selectRawEvents(bool on) {
        // An all-clear mask deselects, so the same request serves for turning the events off.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawMotion);
            XISetMask(bits, XI_RawButtonRelease);
        }
        XIEventMask mask = {XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        XISelectEvents(_display, _root, &mask, 1);
        // A round trip, so that a monitor added now hears every event the server handles after.
        XSync(_display, False);
    }

    void readEvents() {
        const int fd = ConnectionNumber(_display);
        // The poll runs without _mutex, so other threads can use the connection while the reader
        // waits. The second entry is the destructor's wake pipe.
        pollfd waits[2] = {{fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        while (!_stopping) {
            // Checked before XPending, which would run into Xlib's I/O error handling on a closed
            // connection.
            if (serverGone(fd)) {
                return;  // the server went away: nothing more comes
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // XNextEvent blocks on an empty queue, and would do so with _mutex held, so it is
                // called only while events are pending.
                while (XPending(_display) > 0) {
                    XEvent event;
                    XNextEvent(_display, &event);
                    handleLocked(event);
                }
            }
            // Replies read by other threads may queue events without waking poll: look again soon.
            if (poll(waits, 2, kQueueCheckMilliseconds) < 0 && errno != EINTR) {
                return;
            }
        }
    }

    // The server closed the connection (it went away).
    static bool serverGone(int fd) {
        char byte = 0;
        // Peeking leaves the byte for Xlib to read. Zero means end of stream; an idle connection
        // gives -1 and counts as alive.
        return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // Under _mutex, on the reader thread.
    void handleLocked(XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        // XGetEventData comes last because it allocates: an event refused by the earlier tests has
        // nothing to free.
        if (cookie->type != GenericEvent || cookie->extension != _xiOpcode ||
            !XGetEventData(_display, cookie)) {
            return;
        }
        PointerEvent reported;
        std::vector<Monitor> kinds;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        uint32_t buttons = 0;
        // Raw events carry no screen position, so position and button state are asked for now,
        // before any warp back.
        queryLocked(reported.x, reported.y, &buttons);
        if (cookie->evtype == XI_RawMotion) {
            const double* value = raw->valuators.values;
            // The values are packed: only axes set in the mask have one. With just axis 1 set, the
            // first value goes to dy and dx stays 0.
            for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
                if (XIMaskIsSet(raw->valuators.mask, axis)) {
                    (axis == 0 ? reported.dx : reported.dy) = *value++;
                }
            }
            // A movement is one kind or the other, so a kMouseMoved monitor hears nothing during a
            // left drag.
            kinds.push_back((buttons & kLeftButton) != 0 ? Monitor::kLeftMouseDragged
                                                         : Monitor::kMouseMoved);
            // The pointer has already moved, so it is put back and the held place is reported; dx
            // and dy keep the device's movement.
            if (_uncoupled) {
                XWarpPointer(_display, None, _root, 0, 0, 0, 0, static_cast<int>(_holdX),
                             static_cast<int>(_holdY));
                XFlush(_display);
                reported.x = _holdX;
                reported.y = _holdY;
            }
        } else if (cookie->evtype == XI_RawButtonRelease && raw->detail == Button1) {
            kinds.push_back(Monitor::kLeftMouseUp);
        }
        // Pairs with XGetEventData; raw points into this data and must not be read afterwards.
        XFreeEventData(_display, cookie);
        // Copied under the lock and called later in the job, so a handler may itself call
        // addMonitor or removeMonitor without a deadlock. Kinds stay empty for other buttons, and
        // then no job is made.
        std::vector<Handler> handlers;
        for (const auto& entry : _monitors) {
            for (Monitor kind : kinds) {
                if (entry.second.kind == kind) {
                    handlers.push_back(entry.second.handler);
                }
            }
        }
        if (!handlers.empty()) {
            JobManager::getInstance().submitJob(makeLambdaJob([handlers, reported] {
                                                    for (const Handler& handler : handlers) {
                                                        handler(reported);
                                                    }
                                                    return eJobSuccess;
                                                }),
                                                JobManager::kUIPool, 0);
        }
    }

    Display* _display = nullptr;
    Window _root = 0;
    bool _hasFixes = false;
    bool _hasInput2 = false;
    int _xiOpcode = 0;
    // -1 means no pipe was made, which the destructor checks before closing.
    int _wake[2] = {-1, -1};
    // Atomic because the reader tests it without _mutex.
    std::atomic<bool> _stopping{false};
    // Assigned in the constructor's body, so the members declared after it exist before the thread
    // runs.
    std::thread _reader;
    std::mutex _mutex;  // the display connection, the monitors and the hold position
    std::map<int, Entry> _monitors;
    int _lastId = 0;
    bool _uncoupled = false;
    double _holdX = 0;
    double _holdY = 0;
};

X11PointerDevice::X11PointerDevice() : _impl(new Impl()) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
X11PointerDevice::~X11PointerDevice() = default;

bool X11PointerDevice::isAvailable() { return _impl->available(); }

bool X11PointerDevice::getLocation(double& x, double& y) { return _impl->location(x, y, nullptr); }

uint32_t X11PointerDevice::getPressedButtons() {
    double x = 0;
    double y = 0;
    uint32_t buttons = 0;
    // A failed query reads the same as no button pressed.
    return _impl->location(x, y, &buttons) ? buttons : 0;
}

void X11PointerDevice::warp(double x, double y) { _impl->warp(x, y); }
void X11PointerDevice::hideCursor() { _impl->setVisible(false); }
void X11PointerDevice::showCursor() { _impl->setVisible(true); }
void X11PointerDevice::setCoupled(bool coupled) { _impl->setCoupled(coupled); }

bool X11PointerDevice::samplePixel(double x, double y, double& red, double& green, double& blue) {
    return _impl->sample(x, y, red, green, blue);
}

int X11PointerDevice::addMonitor(Monitor kind, Handler handler) {
    return _impl->addMonitor(kind, std::move(handler));
}

void X11PointerDevice::removeMonitor(int id) { _impl->removeMonitor(id); }

void X11PointerDevice::setStandardCursor(StandardCursor cursor) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return;
    }
    GdkCursor* shape = gdk_cursor_new_from_name(
        display, cursor == StandardCursor::kCrosshair ? "crosshair" : "default");
    // A null shape, when the theme lacks the name, makes the windows fall back to their parent's
    // cursor.
    setCursorOnProgramWindows(shape);
    if (shape != nullptr) {
        g_object_unref(shape);
    }
}

bool X11PointerDevice::setCustomCursor(const std::string& imagePath, int hotSpotX, int hotSpotY) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return false;
    }
    GdkPixbuf* image = gdk_pixbuf_new_from_file(imagePath.c_str(), nullptr);
    if (image == nullptr) {
        return false;
    }
    // GDK refuses a hot spot outside the image. For a width of 32, 40 becomes 31 and -3 becomes 0.
    const int x = std::max(0, std::min(hotSpotX, gdk_pixbuf_get_width(image) - 1));
    const int y = std::max(0, std::min(hotSpotY, gdk_pixbuf_get_height(image) - 1));
    GdkCursor* cursor = gdk_cursor_new_from_pixbuf(display, image, x, y);
    g_object_unref(image);
    if (cursor == nullptr) {
        return false;
    }
    setCursorOnProgramWindows(cursor);
    // Drops only this function's reference; the windows hold their own.
    g_object_unref(cursor);
    return true;
}

}  // namespace ZT
