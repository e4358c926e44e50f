#pragma once

#include <functional>

#include "platform/desktop/NativeDialog.h"

namespace ZT {

// The dialogs as GTK shows them: GtkMessageDialog for the alert and the questions,
// GtkFileChooserDialog for the panels (one filter of every allowed extension; the save panel
// confirms overwriting). Each is transient for the active window when there is one.
class GtkNativeDialog : public NativeDialogBackend {
  public:
    // Called with the GtkDialog* once it is up, inside its modal loop: tests answer it there.
    using ShownHook = std::function<void(void* dialog)>;
    static void setShownHook(ShownHook hook);

    void showWarning(const LocPair& texts) override;
    bool promptOkayCancel(const LocPair& texts) override;
    bool openFiles(const std::string& title, const std::string& startFolder,
                   bool multipleSelection, const std::vector<std::string>& extensions,
                   bool canChooseFolders, std::vector<std::string>& paths) override;
    bool saveFile(const std::string& title, const std::string& suggestedName,
                  const std::string& startFolder, const std::vector<std::string>& extensions,
                  std::string& path) override;
    bool chooseFolder(const std::string& title, const std::string& startFolder,
                      bool canCreateFolders, std::string& path) override;
};

}  // namespace ZT
