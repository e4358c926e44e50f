/*
 * Drives a GTK top-level window for its owner: a chrome becomes style, size limits and position,
 * and the window is shown plainly or in a nested main loop. The user's close arrives through
 * delete-event and the program's through close(); both ask the owner, then meet in _closeNow(),
 * which saves the frame, hides the window and reports the close. The delete and configure handlers
 * and the save timer reach the window through the delegate struct, whose owner pointer the
 * destructor clears. showModal() and onWindowClosed() keep a copy of _alive, because the owner may
 * destroy the window during a callback.
 */
#include "sorrel/window/SxWindowCocoa.h"

#include <gtk/gtk.h>

#include "platform/desktop/GtkActiveWindow.h"
#include "sorrel/window/SxApplicationMenu.h"
#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowFrames.h"

namespace SX_2_3 {

// Receives the window's signals for its owner; the owner is cleared before it goes.
struct SxWindowCocoaDelegate_SX_2_3 {
    SxWindowCocoa* __owner = nullptr;
};

struct SxWindowCocoa::Pvt {
    GtkWidget* window = nullptr;
    std::string autosaveName;  // set once the window was placed under its name
    // The pending save timer, or 0 when none is pending.
    guint frameSaveSource = 0;
    // Set once showModal() starts its loop; showModal() holds the reference, and other methods
    // only quit the loop.
    GMainLoop* modalLoop = nullptr;
    // The menu items disabled for a modal show, each with the sensitivity it had.
    std::vector<std::pair<GtkWidget*, bool>> disabledMenuItems;
};

namespace {

// The primary monitor, else the first one; null without a display.
GdkMonitor* primaryMonitor(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    if (display == nullptr) {
        return nullptr;
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

// Whether any part of the frame lies on some monitor.
bool onSomeMonitor(GtkWidget* window, const SxWindowFrame& frame) {
    GdkDisplay* display = gtk_widget_get_display(window);
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    const GdkRectangle wanted = {frame.x, frame.y, frame.width, frame.height};
    for (int index = 0; index < count; ++index) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, index), &area);
        // Touching is not enough: with a single monitor 1920 wide at x 0, a frame at x 1920 does
        // not intersect it.
        if (gdk_rectangle_intersect(&wanted, &area, nullptr)) {
            return true;
        }
    }
    return false;
}

// The window manager functions the chrome leaves out.
GdkWMFunction functionsFromStyle(uint32_t style) {
    int removed = 0;
    if ((style & SxWindowCocoa::kStyleClosable) == 0) {
        removed |= GDK_FUNC_CLOSE;
    }
    if ((style & SxWindowCocoa::kStyleMiniaturizable) == 0) {
        removed |= GDK_FUNC_MINIMIZE;
    }
    if ((style & SxWindowCocoa::kStyleResizable) == 0) {
        removed |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
    }
    // GDK_FUNC_ALL with other bits set means "all but those".
    return static_cast<GdkWMFunction>(removed == 0 ? GDK_FUNC_ALL : GDK_FUNC_ALL | removed);
}

// Gives each item the sensitivity it had before the modal show.
void restoreMenuItems(std::vector<std::pair<GtkWidget*, bool>>& disabled) {
    std::vector<std::pair<GtkWidget*, bool>> items;
    // Emptied before any item is touched, so a nested call finds nothing left to restore and no
    // item is unreferenced twice.
    items.swap(disabled);
    for (const std::pair<GtkWidget*, bool>& item : items) {
        gtk_widget_set_sensitive(item.first, item.second ? TRUE : FALSE);
        g_object_unref(item.first);
    }
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    SxWindowCocoa* owner = static_cast<SxWindowCocoaDelegate_SX_2_3*>(data)->__owner;
    if (owner != nullptr && owner->onWindowShouldClose()) {
        owner->_closeNow();
    }
    // GTK never destroys the window: it is hidden, and may be shown again.
    return TRUE;
}

gboolean onConfigureEvent(GtkWidget*, GdkEvent*, gpointer data) {
    SxWindowCocoa* owner = static_cast<SxWindowCocoaDelegate_SX_2_3*>(data)->__owner;
    if (owner != nullptr) {
        owner->_scheduleFrameSave();
    }
    // GTK's own handler for the event must still run, so it is passed on.
    return FALSE;
}

// Runs at realize because the GdkWindow does not exist earlier. The style travels in the pointer
// value itself, so this handler does not need the delegate.
void onRealize(GtkWidget* widget, gpointer data) {
    const auto style = static_cast<uint32_t>(GPOINTER_TO_UINT(data));
    gdk_window_set_functions(gtk_widget_get_window(widget), functionsFromStyle(style));
}

}  // namespace

// The default chrome gives 1 + 2 + 4 + 8 = 15; the same chrome made not resizable gives 7.
uint32_t SxWindowCocoa::WindowStyleFromChrome(const SxWindowChrome& chrome) {
    uint32_t style = kStyleTitled;
    if (chrome.closable) {
        style |= kStyleClosable;
    }
    if (chrome.minimizable) {
        style |= kStyleMiniaturizable;
    }
    if (chrome.resizable) {
        style |= kStyleResizable;
    }
    return style;
}

SxWindowCocoa::SizeLimits SxWindowCocoa::SizeLimitsFromChrome(const SxWindowChrome& chrome) {
    SizeLimits limits;
    if (!chrome.resizable) {
        return limits;
    }
    // One set side is enough: minWidth 300 with minHeight -1 gives a minimum of 300 by 0.
    if (chrome.minWidth >= 0 || chrome.minHeight >= 0) {
        limits.hasMin = true;
        limits.minWidth = chrome.minWidth >= 0 ? chrome.minWidth : 0;
        limits.minHeight = chrome.minHeight >= 0 ? chrome.minHeight : 0;
    }
    // 0 and -1 both lift the limit on their axis; two negative sides set no maximum at all.
    if (chrome.maxWidth >= 0 || chrome.maxHeight >= 0) {
        limits.hasMax = true;
        // A GDK maximum covers both sides at once, so the open side needs a number: maxWidth -1
        // with maxHeight 700 gives 32767 by 700.
        limits.maxWidth = chrome.maxWidth > 0 ? chrome.maxWidth : kUnlimitedSide;
        limits.maxHeight = chrome.maxHeight > 0 ? chrome.maxHeight : kUnlimitedSide;
    }
    return limits;
}

std::pair<int32_t, int32_t> SxWindowCocoa::PlaceInWorkArea(const SxWindowChrome& chrome,
                                                           const Area& workArea, int32_t width,
                                                           int32_t height) {
    if (chrome.centered) {
        // For a work area at (0, 27) of 1920 by 1053 and a window of 800 by 600, the corner is
        // (560, 253). A window larger than the area gets a corner outside it: width 2000 gives x
        // -40.
        return {workArea.x + (workArea.width - width) / 2,
                workArea.y + (workArea.height - height) / 2};
    }
    return {workArea.x + chrome.left, workArea.y + chrome.top};
}

SxWindowCocoa::SxWindowCocoa(const SxWindowChrome& chrome, SxWindow* owner)
    : _pvt(new Pvt()),
      _delegate(new SxWindowCocoaDelegate_SX_2_3()),
      _chrome(chrome),
      _owner(owner),
      _alive(std::make_shared<bool>(true)) {
    const uint32_t style = WindowStyleFromChrome(chrome);
    _delegate->__owner = this;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    _pvt->window = window;
    // A reference of our own besides the one GTK keeps for a top-level window, so the pointer
    // stays valid until the destructor drops it.
    g_object_ref_sink(window);
    gtk_window_set_default_size(GTK_WINDOW(window), chrome.width, chrome.height);
    gtk_window_set_resizable(GTK_WINDOW(window), chrome.resizable ? TRUE : FALSE);
    if (!chrome.resizable) {
        // A fixed window takes its size from its request, not from the default size.
        gtk_widget_set_size_request(window, chrome.width, chrome.height);
    }
    gtk_window_set_deletable(GTK_WINDOW(window), chrome.closable ? TRUE : FALSE);
    // The handlers get the delegate rather than this object, so clearing one pointer cuts them
    // off; its address is also the key by which the destructor disconnects them.
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), _delegate.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigureEvent), _delegate.get());
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), GUINT_TO_POINTER(style));

    const SizeLimits limits = SizeLimitsFromChrome(chrome);
    if (limits.hasMin || limits.hasMax) {
        GdkGeometry geometry = {};
        // GDK reads only the fields whose bits are set here, so the zeros left in the others are
        // not taken as limits.
        int hints = 0;
        if (limits.hasMin) {
            geometry.min_width = limits.minWidth;
            geometry.min_height = limits.minHeight;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (limits.hasMax) {
            geometry.max_width = limits.maxWidth;
            geometry.max_height = limits.maxHeight;
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    if (!chrome.title.empty()) {
        gtk_window_set_title(GTK_WINDOW(window), chrome.title.c_str());
    }
}

SxWindowCocoa::~SxWindowCocoa() {
    // Cleared before anything closes: _closeNow() below then saves and hides without calling the
    // owner, and signals raised on the way find nobody.
    _owner = nullptr;
    _delegate->__owner = nullptr;
    if (isVisible()) {
        // Saves the frame, hides the window and ends a running modal loop.
        _closeNow();
    }
    // Also covers a window that is already hidden while showModal() has yet to resume; quitting a
    // loop twice does no harm.
    if (_pvt->modalLoop != nullptr) {
        g_main_loop_quit(_pvt->modalLoop);
    }
    // The modal show below on the stack returns without touching this object.
    *_alive = false;
    // The timer's data is the delegate, which is freed with this object, so the timer must not
    // fire later.
    if (_pvt->frameSaveSource != 0) {
        g_source_remove(_pvt->frameSaveSource);
        _pvt->frameSaveSource = 0;
    }
    // A window destroyed while modal still gives the menus back.
    restoreMenuItems(_pvt->disabledMenuItems);
    g_signal_handlers_disconnect_by_data(_pvt->window, _delegate.get());
    // The content belongs to its view, which may outlive the window: taken out, not destroyed.
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(_pvt->window))) {
        gtk_container_remove(GTK_CONTAINER(_pvt->window), content);
    }
    // Makes GTK drop its own reference; the next line drops the one taken in the constructor.
    gtk_widget_destroy(_pvt->window);
    g_object_unref(_pvt->window);
}

void* SxWindowCocoa::getNativeWindow() {
    return _pvt->window;
}

bool SxWindowCocoa::isVisible() {
    return gtk_widget_get_visible(_pvt->window) != FALSE;
}

void SxWindowCocoa::_positionWindow() {
    GtkWindow* window = GTK_WINDOW(_pvt->window);
    const std::string& name = _chrome.frameAutosaveName;
    if (!name.empty()) {
        SxWindowFrames frames(SxWindowFrames::DefaultPath());
        // Setting the name switches saving on. Until the first placement both _saveFrame() and
        // _scheduleFrameSave() return early, so the stored frame is not overwritten before it is
        // read.
        _pvt->autosaveName = name;
        if (_chrome.resetSavedFrame) {
            frames.remove(name);
        } else {
            SxWindowFrame frame;
            // A frame saved on a monitor that has since been unplugged fails the second test and
            // falls through to a fresh placement.
            if (frames.load(name, frame) && onSomeMonitor(_pvt->window, frame)) {
                gtk_window_move(window, frame.x, frame.y);
                gtk_window_resize(window, frame.width, frame.height);
                return;
            }
        }
    }
    GdkMonitor* monitor = primaryMonitor(_pvt->window);
    if (monitor == nullptr) {
        return;
    }
    GdkRectangle workArea;
    gdk_monitor_get_workarea(monitor, &workArea);
    int width = 0;
    int height = 0;
    // The present size rather than the chrome's, since the window may have been resized before it
    // is shown again.
    gtk_window_get_size(window, &width, &height);
    const Area area = {workArea.x, workArea.y, workArea.width, workArea.height};
    const std::pair<int32_t, int32_t> corner = PlaceInWorkArea(_chrome, area, width, height);
    gtk_window_move(window, corner.first, corner.second);
}

void SxWindowCocoa::show() {
    // Read before presenting: showing a visible window again places and raises it, but does not
    // report it as shown a second time.
    const bool wasVisible = isVisible();
    _positionWindow();
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(_pvt->window))) {
        gtk_widget_show(child);
    }
    gtk_window_present(GTK_WINDOW(_pvt->window));
    if (!wasVisible && _owner != nullptr) {
        _owner->onNativeWindowShown(this);
    }
}

void SxWindowCocoa::showModal() {
    // This copy outlives the object. After the owner's callback or the loop, members may be
    // touched only while it still reads true.
    const std::shared_ptr<bool> alive = _alive;
    GtkWindow* window = GTK_WINDOW(_pvt->window);
    _positionWindow();
    // Set before the owner hears of the show, so that a close from its callback can clear it and
    // keep the loop from starting.
    _modal = true;
    // Presented again afterwards, unless it went away meanwhile.
    GtkWindow* previous = ZT::ActiveGtkWindow();
    // A window cannot be its own transient parent.
    if (previous == window) {
        previous = nullptr;
    }
    if (previous != nullptr) {
        g_object_add_weak_pointer(G_OBJECT(previous), reinterpret_cast<gpointer*>(&previous));
        gtk_window_set_transient_for(window, previous);
    }
    setAppMenuEnabled(false);
    gtk_window_set_modal(window, TRUE);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(_pvt->window))) {
        gtk_widget_show(child);
    }
    gtk_window_present(window);
    if (_owner != nullptr) {
        _owner->onNativeWindowShown(this);
    }
    // Closed already (by the owner's callback, or destroyed): no loop to run.
    if (*alive && _modal) {
        // Runs on the default main context, so other windows, timers and idle work go on while
        // this call blocks. The local pointer allows the unref even when _pvt is gone.
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        _pvt->modalLoop = loop;
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    }
    if (*alive) {
        _pvt->modalLoop = nullptr;
        gtk_window_set_modal(window, FALSE);
        gtk_window_set_transient_for(window, nullptr);
    }
    if (previous != nullptr) {
        // The weak pointer refers to a local variable, so it must be removed before this function
        // returns.
        g_object_remove_weak_pointer(G_OBJECT(previous), reinterpret_cast<gpointer*>(&previous));
        gtk_window_present(previous);
    }
    // Asked again because presenting the other window can run handlers that destroy this one.
    if (*alive) {
        setAppMenuEnabled(true);
        _modal = false;
    }
}

void SxWindowCocoa::setAppMenuEnabled(bool enabled) {
    if (!_shouldDisableApplicationMenusOnModal) {
        return;
    }
    if (enabled) {
        restoreMenuItems(_pvt->disabledMenuItems);
        return;
    }
    void* menuBar = SxApplicationMenu::getMenuBar();
    // A second disable is ignored while the first is in force: it would record the items as
    // insensitive, and restoring would leave them that way.
    if (menuBar == nullptr || !_pvt->disabledMenuItems.empty()) {
        return;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(menuBar));
    for (GList* child = children; child != nullptr; child = child->next) {
        GtkWidget* item = GTK_WIDGET(child->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            continue;
        }
        // The reference keeps the item valid until restoreMenuItems() drops it, even if the menu
        // bar loses it meanwhile.
        _pvt->disabledMenuItems.emplace_back(GTK_WIDGET(g_object_ref(item)),
                                             gtk_widget_get_sensitive(item) != FALSE);
        gtk_widget_set_sensitive(item, FALSE);
    }
    g_list_free(children);
}

void SxWindowCocoa::close() {
    // A refusal leaves the window on screen; the owner may still be validating the close.
    if (_owner != nullptr && !_owner->onNativeWindowCloseRequested(this)) {
        return;
    }
    _closeNow();
}

bool SxWindowCocoa::onWindowShouldClose() {
    return _owner == nullptr || _owner->onNativeWindowCloseRequested(this);
}

void SxWindowCocoa::_closeNow() {
    // Makes repeated closes harmless: the owner hears of each hiding once.
    if (!isVisible()) {
        return;
    }
    // Must come before the hide, since _saveFrame() does nothing for a hidden window. Hiding in
    // turn comes before the report, so the owner already sees isVisible() as false.
    _saveFrame();
    gtk_widget_hide(_pvt->window);
    onWindowClosed();
}

void SxWindowCocoa::onWindowClosed() {
    const std::shared_ptr<bool> alive = _alive;
    if (_owner != nullptr) {
        _owner->onNativeWindowClosed(this);
    }
    // The owner still sees isModal() as true during its callback. Quitting only ends the loop;
    // showModal() undoes the rest when it resumes. With no loop yet, clearing _modal stops one
    // from being started.
    if (*alive && _modal) {
        if (_pvt->modalLoop != nullptr) {
            g_main_loop_quit(_pvt->modalLoop);
        }
        _modal = false;
    }
}

void SxWindowCocoa::_saveFrame() {
    // This save replaces the pending one.
    if (_pvt->frameSaveSource != 0) {
        g_source_remove(_pvt->frameSaveSource);
        _pvt->frameSaveSource = 0;
    }
    if (_pvt->autosaveName.empty() || !isVisible()) {
        return;
    }
    SxWindowFrame frame;
    gtk_window_get_position(GTK_WINDOW(_pvt->window), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(_pvt->window), &frame.width, &frame.height);
    SxWindowFrames(SxWindowFrames::DefaultPath()).save(_pvt->autosaveName, frame);
}

void SxWindowCocoa::_scheduleFrameSave() {
    if (_pvt->autosaveName.empty()) {
        return;
    }
    // Each move or resize restarts the wait: events at 0, 100 and 200 ms lead to one save at about
    // 500 ms.
    if (_pvt->frameSaveSource != 0) {
        g_source_remove(_pvt->frameSaveSource);
    }
    _pvt->frameSaveSource = g_timeout_add(
        kFrameSaveDelayMilliseconds,
        [](gpointer data) -> gboolean {
            SxWindowCocoa* owner = static_cast<SxWindowCocoaDelegate_SX_2_3*>(data)->__owner;
            if (owner != nullptr) {
                // Cleared first, so _saveFrame() does not try to remove the source that is
                // running; the return value ends it.
                owner->_pvt->frameSaveSource = 0;
                owner->_saveFrame();
            }
            return G_SOURCE_REMOVE;
        },
        _delegate.get());
}

}  // namespace SX_2_3
