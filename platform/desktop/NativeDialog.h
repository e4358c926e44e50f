#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Url.h"
#include "platform/desktop/LocPair.h"

namespace ZT {

// A localisable text used as a panel's title.
class LocStr {
  public:
    explicit LocStr(const std::string& text) : _text(text) {}
    const std::string& getText() const { return _text; }

  private:
    std::string _text;
};

// Pairs of a description and file-name extensions (without the dot). Only the extensions count.
using FileTypeFilter = std::vector<std::pair<std::string, std::vector<std::string>>>;

// What the dialogs run on: the desktop's toolkit, or a test's stand-in. Every call is made on the
// main thread and runs modally.
class NativeDialogBackend {
  public:
    virtual ~NativeDialogBackend() = default;
    virtual void showWarning(const LocPair& texts) = 0;
    // True when "OK" closed the question.
    virtual bool promptOkayCancel(const LocPair& texts) = 0;
    // Empty extensions: every file type. Chosen paths in the panel's order.
    virtual bool openFiles(const std::string& title, const std::string& startFolder,
                           bool multipleSelection, const std::vector<std::string>& extensions,
                           bool canChooseFolders, std::vector<std::string>& paths) = 0;
    virtual bool saveFile(const std::string& title, const std::string& suggestedName,
                          const std::string& startFolder,
                          const std::vector<std::string>& extensions, std::string& path) = 0;
    // The chosen folder's path, without a trailing divider.
    virtual bool chooseFolder(const std::string& title, const std::string& startFolder,
                              bool canCreateFolders, std::string& path) = 0;
};

// The standard dialogs of the desktop: an alert, two questions, and open, save and folder
// panels. Each runs modally and must be called on the main thread. Without a backend (no display)
// every dialog answers false at once.
class NativeDialog {
  public:
    static void ShowWarning(const LocPair& texts);
    static bool PromptOkayCancel(const LocPair& texts);
    static bool PromptYesNo(const LocPair& texts);
    // The out list is cleared first.
    static bool OpenFileDialog(const LocStr& title, std::vector<Url>& urls,
                               const std::string& startFolder, bool allowMultipleSelection,
                               const FileTypeFilter* filter, bool canChooseFolders);
    static bool SaveFileDialog(const LocStr& title, const std::string& suggestedName,
                               std::string& outPath, const std::string& startFolder,
                               const FileTypeFilter* filter);
    // The chosen folder followed by "/".
    static bool getDirectoryPath(std::string& outPath, const std::string& title,
                                 const std::string& startFolder, bool canCreateFolders);

    static FileTypeFilter makeSimpleExtensionList(const std::string& description,
                                                  const std::string& extension);
    static FileTypeFilter makeSimpleExtensionList(const std::string& description,
                                                  const std::vector<std::string>& extensions);
    static void getFlatListOfFileExtensions(const FileTypeFilter& filter,
                                            std::vector<std::string>& extensions);

    // Installed by the program that opens the desktop (or by a test); any thread.
    static void setBackend(std::shared_ptr<NativeDialogBackend> backend);
    static bool isAvailable();

  private:
    static std::shared_ptr<NativeDialogBackend> backend();
};

}  // namespace ZT
