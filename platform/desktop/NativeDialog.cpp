/*
 * Passes dialog requests to the installed backend and converts between its plain strings and the
 * callers' types. Each call fetches the backend once through backend(), flattens any filter into a
 * list of extensions, and hands results over only on success. The backend pointer is the only
 * shared state, guarded by a mutex that is not held while a dialog runs.
 */
#include "platform/desktop/NativeDialog.h"

#include <mutex>

#include "foundation/FileActionHelper.h"

namespace ZT {

namespace {
std::mutex g_backendMutex;
std::shared_ptr<NativeDialogBackend> g_backend;  // guarded by g_backendMutex
}  // namespace

void NativeDialog::setBackend(std::shared_ptr<NativeDialogBackend> backend) {
    std::lock_guard<std::mutex> lock(g_backendMutex);
    g_backend = std::move(backend);
}

// Returns a shared_ptr copy, so a dialog in progress keeps its backend alive even if setBackend
// replaces it meanwhile.
std::shared_ptr<NativeDialogBackend> NativeDialog::backend() {
    std::lock_guard<std::mutex> lock(g_backendMutex);
    return g_backend;
}

bool NativeDialog::isAvailable() { return static_cast<bool>(backend()); }

void NativeDialog::ShowWarning(const LocPair& texts) {
    if (auto dialogs = backend()) {
        dialogs->showWarning(texts);
    }
}

bool NativeDialog::PromptOkayCancel(const LocPair& texts) {
    auto dialogs = backend();
    return dialogs && dialogs->promptOkayCancel(texts);
}

// The same question with the same buttons: OK counts as yes, anything else as no.
bool NativeDialog::PromptYesNo(const LocPair& texts) { return PromptOkayCancel(texts); }

bool NativeDialog::OpenFileDialog(const LocStr& title, std::vector<Url>& urls,
                                  const std::string& startFolder, bool allowMultipleSelection,
                                  const FileTypeFilter* filter, bool canChooseFolders) {
    // Cleared before the backend check, so a cancelled or unavailable dialog leaves the list empty
    // rather than stale.
    urls.clear();
    auto dialogs = backend();
    if (!dialogs) {
        return false;
    }
    std::vector<std::string> extensions;
    // A null filter leaves the list empty, which the backend takes as every file type.
    if (filter != nullptr) {
        getFlatListOfFileExtensions(*filter, extensions);
    }
    std::vector<std::string> paths;
    if (!dialogs->openFiles(title.getText(), startFolder, allowMultipleSelection, extensions,
                            canChooseFolders, paths)) {
        return false;
    }
    for (const std::string& path : paths) {
        urls.push_back(Url::CreateFromFilePath(path));
    }
    return true;
}

bool NativeDialog::SaveFileDialog(const LocStr& title, const std::string& suggestedName,
                                  std::string& outPath, const std::string& startFolder,
                                  const FileTypeFilter* filter) {
    auto dialogs = backend();
    if (!dialogs) {
        return false;
    }
    std::vector<std::string> extensions;
    if (filter != nullptr) {
        getFlatListOfFileExtensions(*filter, extensions);
    }
    // The backend writes to a local, so outPath keeps its old value when the dialog is cancelled.
    std::string path;
    if (!dialogs->saveFile(title.getText(), suggestedName, startFolder, extensions, path)) {
        return false;
    }
    outPath = path;
    return true;
}

bool NativeDialog::getDirectoryPath(std::string& outPath, const std::string& title,
                                    const std::string& startFolder, bool canCreateFolders) {
    auto dialogs = backend();
    std::string path;
    if (!dialogs || !dialogs->chooseFolder(title, startFolder, canCreateFolders, path)) {
        return false;
    }
    // The backend gives the folder without a trailing divider, so "/home/docs" reaches the caller
    // as "/home/docs/".
    FileActionHelper::AddTrailingSlashIfMissing(path);
    outPath = path;
    return true;
}

FileTypeFilter NativeDialog::makeSimpleExtensionList(const std::string& description,
                                                     const std::string& extension) {
    // Naming the vector type selects the list overload below instead of calling this one again.
    return makeSimpleExtensionList(description, std::vector<std::string>{extension});
}

FileTypeFilter NativeDialog::makeSimpleExtensionList(const std::string& description,
                                                     const std::vector<std::string>& extensions) {
    return FileTypeFilter{{description, extensions}};
}

// Appends in filter order, drops the descriptions and keeps duplicates: {"Images", {"png", "jpg"}}
// and {"Text", {"txt"}} give png, jpg, txt.
void NativeDialog::getFlatListOfFileExtensions(const FileTypeFilter& filter,
                                               std::vector<std::string>& extensions) {
    for (const auto& pair : filter) {
        extensions.insert(extensions.end(), pair.second.begin(), pair.second.end());
    }
}

}  // namespace ZT
