#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop/NativeDialog.h"

namespace ZT {

// The desktop's dialogs for code on any thread: each dialog runs as a job on the main thread
// ("pool.ui"), in place when the caller is already there, and the caller waits for the answer
// without a time limit. Without a display every operation answers false at once.
class LocalDialogs {
  public:
    // Prompt kinds.
    static constexpr int32_t kOkayCancel = 1;
    static constexpr int32_t kWarning = 2;
    static constexpr int32_t kYesNo = 3;

    static constexpr const char* kNoDisplayMessage = "No display is available for dialogs";

    static LocalDialogs& getInstance();

    // True when "OK" closed the question; always false for a warning.
    bool runSimplePrompt(const LocPair& texts, int32_t kind);
    bool showWarning(const LocPair& texts) { return runSimplePrompt(texts, kWarning); }
    // On success the list holds exactly the chosen folder, with "/" at the end. Folders are
    // chosen one at a time: multiple selection must be false.
    bool promptForDirectory(const std::string& prompt, std::vector<std::string>& paths,
                            bool multipleSelection, const std::string& startFolder);
    // On success the list holds every chosen item in the panel's order.
    bool promptForOpenFile(const std::string& prompt, std::vector<std::string>& paths,
                           const FileTypeFilter& filter, bool multipleSelection,
                           const std::string& startFolder, bool includeFolders);
    bool promptForSaveFile(const std::string& prompt, const std::string& proposedName,
                           std::string& path, const FileTypeFilter& filter,
                           const std::string& startFolder);

    // Whether dialogs can be shown at all; logs the first time they cannot.
    bool isAvailable();

  private:
    LocalDialogs() = default;
};

}  // namespace ZT
