/*
 * Builds and runs the licence window: loadAndShow takes the widgets from the layout, wires them in
 * windowDidLoad and presents the window. The licence document is read once at that point, split
 * into styled runs and placed in the text view's buffer, while saving copies the licence file
 * itself and not the displayed text. Hiding keeps the widgets alive for a later show, and the
 * destructor destroys the window. The signal handlers hold a plain pointer to the controller, so
 * the controller has to live as long as the window is in use.
 */
#include "companions/installer/ZTEULAWindowController.h"

#include <gtk/gtk.h>
#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstring>

#include "companions/installer/FlatButton.h"
#include "companions/installer/InstallerLayout.h"
#include "companions/installer/LicenceFile.h"
#include "companions/installer/RtfReader.h"
#include "companions/installer/ZTThemeUtils.h"
#include "platform/desktop/NativeDialog.h"

namespace ZT {

namespace {

// Styles this one widget: a provider added to a widget's own style context does not apply to its
// children, which is why the window and its content are styled separately. The context keeps its
// own reference to the provider, so the local one is released here.
void applyBackground(GtkWidget* widget, const ZTColor& colour) {
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css = "* { background-color: " + colour.Hex() + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

void fillBuffer(GtkTextBuffer* buffer, const std::string& document) {
    gtk_text_buffer_set_text(buffer, "", 0);
    GtkTextTag* bold = gtk_text_buffer_create_tag(buffer, nullptr, "weight", PANGO_WEIGHT_BOLD,
                                                  nullptr);
    GtkTextTag* italic = gtk_text_buffer_create_tag(buffer, nullptr, "style", PANGO_STYLE_ITALIC,
                                                    nullptr);
    GtkTextIter end;
    for (const RtfRun& run : RtfReader::Read(document)) {
        // GTK text buffers accept only valid UTF-8, so a run that fails the check is left out
        // while the runs after it still appear.
        if (!g_utf8_validate(run.text.data(), static_cast<gssize>(run.text.size()), nullptr)) {
            continue;
        }
        gtk_text_buffer_get_end_iter(buffer, &end);
        // Inserting text invalidates iterators, so the start is kept as a character offset and
        // turned back into an iterator afterwards. If the buffer held 10 characters, a run "abc"
        // is tagged from 10 to 13.
        const int startOffset = gtk_text_iter_get_offset(&end);
        gtk_text_buffer_insert(buffer, &end, run.text.data(), static_cast<int>(run.text.size()));
        GtkTextIter start;
        gtk_text_buffer_get_iter_at_offset(buffer, &start, startOffset);
        gtk_text_buffer_get_end_iter(buffer, &end);
        if (run.bold) {
            gtk_text_buffer_apply_tag(buffer, bold, &start, &end);
        }
        if (run.italic) {
            gtk_text_buffer_apply_tag(buffer, italic, &start, &end);
        }
    }
}

}  // namespace

std::unique_ptr<ZTEULAWindowController> ZTEULAWindowController::loadAndShow(GtkWindow* parent) {
    GtkBuilder* layout = InstallerLayout::Load(InstallerLayout::kLicenceWindow);
    if (layout == nullptr) {
        return nullptr;
    }
    auto* window = GTK_WINDOW(gtk_builder_get_object(layout, "window"));
    auto* text = GTK_TEXT_VIEW(gtk_builder_get_object(layout, "eulaTextView"));
    auto* save = GTK_BUTTON(gtk_builder_get_object(layout, "saveButton"));
    auto* close = GTK_BUTTON(gtk_builder_get_object(layout, "closeButton"));
    // windowDidLoad uses these widgets without checks, so a layout lacking one is refused before a
    // controller exists.
    if (window == nullptr || text == nullptr || save == nullptr || close == nullptr) {
        log4cpp::Category::getInstance("Installer")
            .error("The licence window's layout lacks its window, text or buttons.");
        g_object_unref(layout);
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<ZTEULAWindowController> controller(new ZTEULAWindowController(window));
    controller->eulaTextView = text;
    controller->saveButton = save;
    controller->closeButton = close;
    g_object_unref(layout);  // GTK keeps its toplevel windows
    if (parent != nullptr) {
        // Over the wizard (the layout centres it on its parent), and with it on every desktop.
        gtk_window_set_transient_for(window, parent);
    }
    controller->windowDidLoad();
    controller->show();
    return controller;
}

ZTEULAWindowController::~ZTEULAWindowController() {
    // GTK holds the reference to a top-level window, so dropping the pointer alone would leave it
    // alive; destroying it also ends the handlers that carry this controller.
    gtk_widget_destroy(GTK_WIDGET(_window));
}

void ZTEULAWindowController::windowDidLoad() {
    FlatButton::adopt(saveButton);
    FlatButton::adopt(closeButton);
    applyBackground(GTK_WIDGET(_window), ZTThemeUtils::mainBackgroundColor());
    setContentViewStyle(gtk_bin_get_child(GTK_BIN(_window)));
    setFlatButtonEnabled(true, closeButton);
    setFlatButtonEnabled(true, saveButton);
    g_signal_connect_swapped(closeButton, "clicked", G_CALLBACK(+[](ZTEULAWindowController* self) {
                                 self->hideWindow();
                             }),
                             this);
    g_signal_connect_swapped(saveButton, "clicked", G_CALLBACK(+[](ZTEULAWindowController* self) {
                                 self->saveLicense();
                             }),
                             this);
    // The window manager's close hides it too: the wizard shows it again later.
    g_signal_connect(_window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // Escape closes it, as it does any secondary window.
    g_signal_connect_swapped(
        _window, "key-press-event",
        G_CALLBACK(+[](ZTEULAWindowController* self, GdkEventKey* event) -> gboolean {
            // FALSE hands every other key on to GTK's own handling, such as scrolling the text.
            if (event->keyval != GDK_KEY_Escape) {
                return FALSE;
            }
            self->hideWindow();
            return TRUE;
        }),
        this);

    gtk_text_view_set_left_margin(eulaTextView, kTextInset);
    gtk_text_view_set_right_margin(eulaTextView, kTextInset);
    gtk_text_view_set_top_margin(eulaTextView, kTextInset);
    gtk_text_view_set_bottom_margin(eulaTextView, kTextInset);
    std::string document;
    // When the licence cannot be read the window still opens, with an empty text view.
    if (LicenceFile::Read(document)) {
        fillBuffer(gtk_text_view_get_buffer(eulaTextView), document);
    }
}

void ZTEULAWindowController::show() {
    gtk_widget_show(GTK_WIDGET(_window));
    gtk_window_present(_window);
}

void ZTEULAWindowController::hideWindow() {
    gtk_widget_hide(GTK_WIDGET(_window));
}

void ZTEULAWindowController::saveLicense() {
    std::string path;
    if (NativeDialog::SaveFileDialog(LocStr(kSaveTitle), kSuggestedFileName, path, "", nullptr)) {
        saveLicenseTo(path);
    }
}

bool ZTEULAWindowController::saveLicenseTo(const std::string& path) {
    const int error = LicenceFile::CopyTo(path);
    if (error == 0) {
        return true;
    }
    // EEXIST gets its own sentence because an existing file is left alone on purpose; other error
    // numbers use the system's text with a full stop added.
    const std::string why = error == EEXIST ? "A file of that name already exists; it was left "
                                              "unchanged."
                                            : std::string(std::strerror(error)) + ".";
    log4cpp::Category::getInstance("Installer")
        .warn("The licence agreement was not saved to '" + path + "': " + why);
    NativeDialog::ShowWarning(LocPair("installer.licence.save-failed",
                                      "The license agreement was not saved.",
                                      "It could not be saved to \"" + path + "\". " + why));
    return false;
}

void ZTEULAWindowController::setContentViewStyle(GtkWidget* view) {
    applyBackground(view, ZTThemeUtils::mainBackgroundColor());
    if (!GTK_IS_CONTAINER(view)) {
        return;
    }
    // The returned list belongs to the caller but the widgets in it do not, so only the list is
    // freed. The exact type test below passes over subclasses such as check buttons.
    GList* children = gtk_container_get_children(GTK_CONTAINER(view));
    for (GList* child = children; child != nullptr; child = child->next) {
        // Plain buttons only; flat ones colour their own titles.
        if (G_OBJECT_TYPE(child->data) == GTK_TYPE_BUTTON &&
            !FlatButton::isFlat(GTK_BUTTON(child->data))) {
            FlatButton::colourTitle(GTK_BUTTON(child->data), true);
        }
    }
    g_list_free(children);
}

void ZTEULAWindowController::setFlatButtonEnabled(bool enabled, GtkButton* button) {
    FlatButton::customSetEnabled(button, enabled);
}

}  // namespace ZT
