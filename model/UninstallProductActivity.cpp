/*
 * Tracks which of a product's files is being removed and reports it as progress. The removing
 * thread calls setActiveFile, which stores index, count and path together and then emits;
 * listeners read them back through the locking getters. Until the first call both numbers are 0,
 * so the percentage is -1.
 */
#include "model/UninstallProductActivity.h"

namespace ZT {

UninstallProductActivity::UninstallProductActivity() = default;
UninstallProductActivity::~UninstallProductActivity() = default;

float UninstallProductActivity::getProgressPosition() const {
    return static_cast<float>(getActiveFileIdx());
}

float UninstallProductActivity::getProgressTotal() const {
    return static_cast<float>(getNumFiles());
}

bool UninstallProductActivity::populateProgressContext(json::Object& context) const {
    // Reads the fields directly, because the getters lock this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(_mutex);
    context["numFiles"] = json::Number(_numFiles);
    context["activeFileIdx"] = json::Number(_activeFileIdx);
    context["filePath"] = json::String(_filePath);
    return true;
}

void UninstallProductActivity::setActiveFile(int32_t index, int32_t count,
                                             const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _activeFileIdx = index;
        _numFiles = count;
        _filePath = path;
    }
    // Runs after the lock is released: a listener reads the fields on this same thread, which
    // would otherwise deadlock.
    emitProgress();
}

int32_t UninstallProductActivity::getNumFiles() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _numFiles;
}

int32_t UninstallProductActivity::getActiveFileIdx() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _activeFileIdx;
}

std::string UninstallProductActivity::getFilePath() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _filePath;
}

}  // namespace ZT
