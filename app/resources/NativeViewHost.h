#pragma once

#include <cstdint>
#include <string>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace ZT {

// Places a native custom view over a rectangle of the page's owner view. Subclasses supply the
// view through the underscore hooks. This is the least the login host needs: the owner view,
// creating and installing the custom view once, its placement (top-left rectangle: a child of a
// GtkOverlay owner, kept by margins and a size request) and showing or hiding it.
// Main thread only.
class NativeViewHost {
  public:
    // A rectangle in the owner view's coordinates: top-left corner, y growing downwards.
    // JSON {"x", "y", "w", "h"}; a member that is missing or not a number keeps its value.
    struct Placement : public Serializable, public Deserializable {
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;

        Placement() = default;
        Placement(int32_t x, int32_t y, int32_t w, int32_t h) : x(x), y(y), w(w), h(h) {}
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new Placement(*this); }
        bool initWithJsonObject(const json::Object& object) override;
    };

    // Which edges of the owner the view keeps its distance to, and whether it stretches.
    // JSON: "x" "left" or "right", "y" "top" or "bottom", "w" and "h" "stretch" when set.
    struct Anchors : public Serializable, public Deserializable {
        bool left = true;
        bool top = true;
        bool stretchWidth = false;
        bool stretchHeight = false;

        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new Anchors(*this); }
        bool initWithJsonObject(const json::Object& object) override;
    };

    // A rectangle with its origin at the bottom left of the owner, y growing upwards.
    struct FlippedRect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
    };
    static FlippedRect GetRectForPlacement(const Placement& placement, int32_t ownerHeight);

    static constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";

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
    // Keeps the view's distances to the anchored edges of the owner as the owner resizes
    // (margins on those sides); nothing without a custom view.
    virtual void updateAnchors(const Anchors& anchors);
    virtual void show();
    virtual void hide();
    // Hides the view for a while (a dialog of the page over it): what it shows and holds stays
    // as it is, whatever a subclass's hide() ends.
    void hideKeepingSession();
    // The custom view drawn as a PNG data URL; false (and the text unchanged) without a view or
    // an image.
    virtual bool getSnapshot(std::string& dataUrl);

    GtkWidget* getCustomView() const { return _customView; }
    GtkWidget* getOwnerView() const { return _ownerView; }
    const Anchors& getAnchors() const { return _anchors; }

  protected:
    virtual void _onCustomViewReinitialized(const Placement& placement, GtkWidget* ownerView);
    // An empty drawing area by default.
    virtual GtkWidget* _createCustomView(const Placement& placement, GtkWidget* ownerView);
    // Adds the custom view over an overlay owner, or into any other container.
    virtual void _installCustomView(const Placement& placement, GtkWidget* ownerView,
                                    GtkWidget* customView);
    virtual void _disposeCustomView() {}
    // A new image of the custom view (the caller destroys it), or null.
    virtual cairo_surface_t* _getSnapshotImage();
    // "data:image/png;base64," and the PNG in Base64 without line breaks; false without an image.
    virtual bool _encodeImageAsBase64(cairo_surface_t* image, std::string& dataUrl);

  private:
    // Places the view by margins on its anchored sides, from the last placement.
    void applyLayout();

    GtkWidget* _customView = nullptr;  // weak: cleared when the widget goes
    GtkWidget* _ownerView = nullptr;   // weak
    Placement _placement;
    Anchors _anchors;
    // The distances to the right and bottom edges when the anchors were set.
    int32_t _rightGap = 0;
    int32_t _bottomGap = 0;
};

// A host whose view fills its rectangle with cyan: a demonstration, and a fixture for tests.
class NativeViewHostExample : public NativeViewHost {
  public:
    using NativeViewHost::NativeViewHost;

  protected:
    GtkWidget* _createCustomView(const Placement& placement, GtkWidget* ownerView) override;
};

}  // namespace ZT
