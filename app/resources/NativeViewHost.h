#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace ZT {

// Places a native custom view over a rectangle of the page's owner view. Subclasses supply the
// view through the underscore hooks. This is the least the login host needs: the owner view,
// creating and installing the custom view once, its placement (top-left rectangle: a child of a
// GtkOverlay owner, kept by margins and a size request) and showing or hiding it.
// Main thread only.
class NativeViewHost {
  public:
    struct Placement {
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
    };

    // Without an owner view, the default owner view is taken when the view is first made.
    explicit NativeViewHost(GtkWidget* ownerView = nullptr);
    virtual ~NativeViewHost();
    NativeViewHost(const NativeViewHost&) = delete;
    NativeViewHost& operator=(const NativeViewHost&) = delete;

    // The owner view of hosts made without one; null clears it. Not owned.
    static void SetDefaultOwnerView(GtkWidget* ownerView);

    // Makes and installs the custom view the first time; then the re-initialisation hook, the
    // placement and show. Nothing happens without an owner view.
    virtual void initView(const Placement& placement);
    virtual void updatePlacement(const Placement& placement);
    virtual void show();
    virtual void hide();

    GtkWidget* getCustomView() const { return _customView; }
    GtkWidget* getOwnerView() const { return _ownerView; }

  protected:
    virtual void _onCustomViewReinitialized(const Placement& placement, GtkWidget* ownerView);
    // An empty drawing area by default.
    virtual GtkWidget* _createCustomView(const Placement& placement, GtkWidget* ownerView);
    // Adds the custom view over an overlay owner, or into any other container.
    virtual void _installCustomView(const Placement& placement, GtkWidget* ownerView,
                                    GtkWidget* customView);

  private:
    GtkWidget* _customView = nullptr;  // weak: cleared when the widget goes
    GtkWidget* _ownerView = nullptr;   // weak
};

}  // namespace ZT
