#pragma once

#include <cstdint>

#include "foundation/Job.h"
#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace ZT {

class Menu;

// Pops a menu model up as a context menu in a window, at the mouse or at a point, from any
// thread: calls made off the main thread are posted to "pool.ui" as a ContextMenuDisplayJob.
// Points have their origin at the top-left of the window (the toolkit window has no frame of its
// own to leave out) or of the view.
class ContextMenuDisplay {
  public:
    enum ePosAdjustMode {
        eNoAdjustment = 0,
        eKeepOnScreen = 1,  // keep the menu inside the work area horizontally
    };
    enum eCoordOrigin {
        eViewCoordinates = 0,    // the view's offset in the window is added
        eWindowCoordinates = 1,  // relative to the window
    };

    // How far inside the work area's right edge a kept-on-screen menu ends.
    static constexpr int64_t kScreenEdgeMargin = 10;

    // The window is not retained and may be null.
    explicit ContextMenuDisplay(GtkWindow* window);
    virtual ~ContextMenuDisplay();
    ContextMenuDisplay(const ContextMenuDisplay&) = delete;
    ContextMenuDisplay& operator=(const ContextMenuDisplay&) = delete;

    virtual GtkWindow* _getWindow();
    // The view's top-left corner relative to the window; 0, 0 here.
    virtual void _getViewOffsetFromWindow(int64_t& x, int64_t& y);

    void showMenuAtMouse(const RefPtr<Menu>& menu);
    void showMenuAtPoint(const RefPtr<Menu>& menu, int64_t x, int64_t y, ePosAdjustMode adjustment,
                         eCoordOrigin origin);
    // The mouse relative to the window; false without a window.
    bool getMousePosition(int64_t& x, int64_t& y);

    // Kept until the next menu is shown or the display goes.
    RefPtr<Menu> getLastShownMenu() const { return _lastShownMenu; }
    // Jobs hold a lease on this rather than the display, which may go before they run.
    RefPtr<ResourceHolder<ContextMenuDisplay>> getHolder() const { return _holder; }

    // The left edge at which a menu starting at windowX ends kScreenEdgeMargin inside the right
    // edge of the work area; windowX itself when it already fits.
    static int64_t keepInsideWorkArea(int64_t windowX, int64_t screenX, int64_t menuWidth,
                                      int64_t workAreaRight);

  private:
    RefPtr<Menu> _lastShownMenu;
    GtkWindow* _window;
    RefPtr<ResourceHolder<ContextMenuDisplay>> _holder;
};

// Shows a menu on the main thread for a display that may be gone by then: it then fails.
class ContextMenuDisplayJob : public Job {
  public:
    static constexpr int64_t kNoCoordinate = -1;

    // At the mouse.
    ContextMenuDisplayJob(ContextMenuDisplay* display, const RefPtr<Menu>& menu);
    // At the point, with the caller's adjustment and origin.
    ContextMenuDisplayJob(
        ContextMenuDisplay* display, const RefPtr<Menu>& menu, int64_t x, int64_t y,
        ContextMenuDisplay::ePosAdjustMode adjustment = ContextMenuDisplay::eNoAdjustment,
        ContextMenuDisplay::eCoordOrigin origin = ContextMenuDisplay::eViewCoordinates);
    ~ContextMenuDisplayJob() override;

    const char* getJobIdentifier() const override { return "job.context.menu"; }
    eJobResult executeJob() override;

  private:
    RefPtr<ResourceHolder<ContextMenuDisplay>> _display;
    RefPtr<Menu> _menu;
    int64_t _x;
    int64_t _y;
    bool _atMouse;
    ContextMenuDisplay::ePosAdjustMode _adjustment;
    ContextMenuDisplay::eCoordOrigin _origin;
};

}  // namespace ZT
