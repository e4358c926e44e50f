#pragma once

#include <memory>

#include "sorrel/view/SxPopupDisplay.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace SX_2_3 {

class SxInteractionListener;
class SxPositionSource;
class SxPopupWindowCocoaPvt;

// Shows a popup in an undecorated window kept above the host window. The window can take the
// keyboard (a transient toplevel) unless told otherwise (then a popup window that never does).
// Losing the keyboard while open, or the program losing it altogether, tells the interaction
// listener to dismiss the popup. The listener and the position source are not owned. Main thread.
class SxPopupWindowCocoa : public SxPopupDisplay {
  public:
    // How long focus may be between windows before the program counts as no longer active: a
    // click from the host onto its key popup moves focus in two steps.
    static constexpr int kResignActiveSettleMilliseconds = 100;

    SxPopupWindowCocoa(SxInteractionListener* listener, SxPositionSource* positionSource);
    ~SxPopupWindowCocoa() override;
    SxPopupWindowCocoa(const SxPopupWindowCocoa&) = delete;
    SxPopupWindowCocoa& operator=(const SxPopupWindowCocoa&) = delete;

    void showPopup() override;
    void hidePopup() override;
    // Placed at the rectangle plus the screen work area's origin, when the position source
    // reports one, in screen coordinates with the origin at the top-left.
    void sizePopup(const SxRect& rect) override;
    void popupShouldBeKeyWindow(bool shouldBeKey) override;
    virtual bool isPopupOpen() const;

    GtkWindow* getWindow() const;
    // Where the popup's picture goes: the window's only child, replacing an earlier one.
    void setContentView(GtkWidget* view);

    // Tells the listener to dismiss the popup, when it is open.
    void doExternalDismiss();

  private:
    std::unique_ptr<SxPopupWindowCocoaPvt> _pvt;
};

}  // namespace SX_2_3
