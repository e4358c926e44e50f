#pragma once

#include <memory>
#include <string>

typedef struct _GtkButton GtkButton;
typedef struct _GtkTextView GtkTextView;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace ZT {

// The licence agreement's window: the text, a save button and a close button on the installer's
// dark background. The wizard keeps the controller; closing only hides the window, and a later
// request shows the same one again.
class ZTEULAWindowController {
  public:
    static constexpr const char* kSuggestedFileName = "Tarnby Software License.rtf";
    static constexpr const char* kSaveTitle = "Save the license agreement";
    static constexpr int kTextInset = 40;

    // Loads the window from its layout and brings it to the front, centred over the parent when
    // there is one; null when the layout cannot be loaded.
    static std::unique_ptr<ZTEULAWindowController> loadAndShow(GtkWindow* parent = nullptr);
    ~ZTEULAWindowController();
    ZTEULAWindowController(const ZTEULAWindowController&) = delete;
    ZTEULAWindowController& operator=(const ZTEULAWindowController&) = delete;

    // Visible and in front again, as it was left.
    void show();
    void hideWindow();
    // Offers the save panel, then saves there.
    void saveLicense();
    // Copies the licence to the path, never over an existing file; an alert says why it did not.
    bool saveLicenseTo(const std::string& path);

    // The dark background on the view, light titles on its plain buttons.
    static void setContentViewStyle(GtkWidget* view);
    static void setFlatButtonEnabled(bool enabled, GtkButton* button);

    GtkWindow* window() const { return _window; }
    GtkTextView* eulaTextView = nullptr;
    GtkButton* saveButton = nullptr;
    GtkButton* closeButton = nullptr;

  private:
    explicit ZTEULAWindowController(GtkWindow* window) : _window(window) {}
    void windowDidLoad();

    GtkWindow* _window;
};

}  // namespace ZT
