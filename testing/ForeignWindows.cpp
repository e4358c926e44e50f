/*
 * Lists the viewable top-level windows of an X display and keeps X errors on the connections
 * opened here from reaching the handler that was installed before. Opening a connection enters it
 * in a locked set and, when the set was empty, installs a handler for the whole process. That
 * handler looks the failing connection up in the set, then either drops the error or passes it on.
 * A connection has to be opened and closed through this file's own functions, or the set no longer
 * matches the live connections.
 */
#include "testing/ForeignWindows.h"

#include <mutex>
#include <set>

namespace ZT {
namespace test {

namespace {

std::mutex g_lock;
std::set<Display*> g_foreign;
XErrorHandler g_previous = nullptr;

// The lock covers only the lookup and the copy of g_previous; the earlier handler is called after
// its release, so it never runs under g_lock.
int onError(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_foreign.count(display) != 0) {
            return 0;
        }
        previous = g_previous;
    }
    return previous != nullptr ? previous(display, error) : 0;
}

std::string windowTitle(Display* display, ::Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length 1024 counts 32-bit units, so at most 4096 bytes of the title are read. A missing
    // property leaves data null, which leads on to WM_NAME.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace

Display* OpenForeignDisplay(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_foreign.empty()) {
        XErrorHandler previous = XSetErrorHandler(onError);
        // The handler stays installed after the last close, so a later first open may get onError
        // back. Storing that as g_previous would make onError call itself without end.
        if (previous != onError) {
            g_previous = previous;
        }
    }
    g_foreign.insert(display);
    return display;
}

void CloseForeignDisplay(Display* display) {
    if (display == nullptr) {
        return;
    }
    XCloseDisplay(display);
    // After the close: its last requests' errors are still its own.
    std::lock_guard<std::mutex> lock(g_lock);
    g_foreign.erase(display);
}

std::vector<ForeignWindow> ViewableTopWindows(Display* display) {
    std::vector<ForeignWindow> found;
    ::Window root = DefaultRootWindow(display);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window destroyed since XQueryTree makes this request fail, and it is left out like an
        // unmapped one.
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        ForeignWindow window;
        window.id = children[i];
        window.x = attributes.x;
        window.y = attributes.y;
        window.width = attributes.width;
        window.height = attributes.height;
        window.title = windowTitle(display, children[i]);
        found.push_back(window);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace test
}  // namespace ZT
