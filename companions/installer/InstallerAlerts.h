#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace ZT {

// The wizard's alerts: modal message dialogs on the wizard window, shown one at a time in the
// order they were asked for; the next appears when the one before is answered. Main thread only.
class InstallerAlerts {
  public:
    enum class Style { kInformational, kCritical };

    struct Alert {
        std::string message;  // the bold first line
        std::string text;     // the informative text
        std::vector<std::string> buttons;
        Style style = Style::kInformational;
        // Runs with the index of the button used (0 for the first), after the dialog is gone.
        std::function<void(int button)> done;
        // The title bar: what the alert is about. Empty: the message.
        std::string title;
    };

    explicit InstallerAlerts(GtkWindow* parent = nullptr) : _parent(parent) {}
    ~InstallerAlerts();
    InstallerAlerts(const InstallerAlerts&) = delete;
    InstallerAlerts& operator=(const InstallerAlerts&) = delete;

    void setParent(GtkWindow* parent) { _parent = parent; }
    void show(Alert alert);

    // The dialog on screen; null when none.
    GtkWidget* current() const { return _dialog; }
    const Alert* currentAlert() const { return _dialog != nullptr ? &_shown : nullptr; }
    // Alerts waiting behind the one on screen.
    size_t waiting() const { return _queue.size(); }
    // Answers the dialog on screen as if the button were used.
    void answer(int button);

  private:
    void showNext();

    GtkWindow* _parent;
    GtkWidget* _dialog = nullptr;
    Alert _shown;
    std::deque<Alert> _queue;
};

}  // namespace ZT
