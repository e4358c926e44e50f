/*
 * Records what a deployment does to files and to the service's product records, and reverses it on
 * request. While items are placed, StashFilesAtPath and AddInstalledItem fill lists in memory and
 * write the same steps to the journal. Rollback works from those lists, and RollbackTesselData
 * separately from the registered records. The stash folder is made in the constructor and holds
 * both the journal and the originals, so it has to outlive each restore; CleanUpStash, which the
 * destructor calls, removes it unless a failed restore has set _keepStash.
 */
#include "deploy/DeployRollback.h"

#include <sys/stat.h>

#include <algorithm>

#include "deploy/DeployJournal.h"
#include "deploy/ZTDeploymentException.h"
#include "foundation/Logger.h"
#include "messaging/client/TesselClient.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

namespace FileUtils = ZTL::FileUtils;

LoggingComponent* rollbackLog() {
    return Logger::getSharedInstance()->getLoggingComponent("deploy");
}

// Does not follow links, so a symbolic link with a missing target still counts as present and
// Rollback removes it.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

DeployRollback::DeployRollback(bool verbose) : _verbose(verbose) {
    const std::string temp = FileUtils::GetTempDirectory();
    // The temp folder must exist before a unique folder can be made in it. The journal comes last
    // because it needs the finished stash folder.
    FileUtils::Makedirs(temp);
    _stashFolder = FileUtils::GetUniqueTempPath(kStashStem, temp);
    if (_stashFolder.empty() || !FileUtils::DirectoryExists(_stashFolder)) {
        throw ZTDeploymentFileException::FolderCreationFailed(
            _stashFolder.empty() ? FileUtils::AppendFilePathComponent(temp, kStashStem)
                                 : _stashFolder);
    }
    _journal = std::make_unique<DeployJournal>(_stashFolder);
}

DeployRollback::~DeployRollback() {
    CleanUpStash();
}

void DeployRollback::CleanUpStash() {
    // Makes a repeated call harmless: after an explicit clean-up the destructor finds the folder
    // gone and returns.
    if (_stashFolder.empty() || !lexists(_stashFolder)) {
        return;
    }
    if (_keepStash) {
        // Left for the next start to try again, or for a person.
        _journal->Release();
        logTo(rollbackLog(), kLogWarning,
              "Keeping rollback stash directory " + _stashFolder +
                  ": it holds originals that could not be restored.");
        return;
    }
    // Retired before the deletion, so that a crash part-way through it does not leave a live
    // journal that would have a finished deployment undone at the next start.
    _journal->Retire();
    logTo(rollbackLog(), kLogDebug, "Deleting rollback stash directory.");
    if (const int result = FileUtils::DeleteNoFollow(_stashFolder)) {
        logTo(rollbackLog(), kLogWarning,
              "Failed to delete rollback stash directory " + _stashFolder + "; error " +
                  std::to_string(result));
    }
}

// Reaches the journal only, not _installedItems. Rollback in this process therefore does not know
// of an item whose copy failed, and the caller has to delete the remains itself.
void DeployRollback::NotePlacement(const std::string& path) {
    _journal->RecordPlacement(path);
}

void DeployRollback::NotePackage(const std::string& identifier, const std::string& version) {
    _journal->RecordPackage(identifier, version);
}

void DeployRollback::EndJournal() {
    _journal->Retire();
}

void DeployRollback::AddInstalledItem(const std::string& packageKey, const std::string& group,
                                      const std::string& path) {
    _journal->RecordPlacement(path);
    std::vector<std::string>& paths = _installedItems[packageKey][group];
    // A path placed twice in the same group is kept once, so Rollback handles it once.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
        paths.push_back(path);
    }
}

bool DeployRollback::StashFilesAtPath(const std::string& path) {
    logTo(rollbackLog(), kLogInfo, "stashing existing file in case of rollback, from " + path);
    // Each item gets a private folder of its own, so that its name can stay as it was.
    const std::string name = FileUtils::Basename(FileUtils::StripTrailingPathSeparator(path));
    // Two items with the same name from different folders do not collide: "/a/x" and "/b/x" each
    // become an "x" inside their own unique folder.
    const std::string itemFolder = FileUtils::GetUniqueTempPath(name, _stashFolder);
    const std::string stashPath =
        itemFolder.empty() ? std::string() : FileUtils::AppendFilePathComponent(itemFolder, name);
    if (!stashPath.empty()) {
        // Written before the move, so that a crash during or just after it leaves a note of where
        // the original went. RecordStashed below confirms the move once it is complete.
        _journal->RecordStashing(path, stashPath);
    }
    if (stashPath.empty() || !FileUtils::Move(path, stashPath)) {
        logTo(rollbackLog(), kLogWarning,
              "Failed to move/copy existing item to rollback stash, from " + path);
        if (!itemFolder.empty()) {
            FileUtils::DeleteNoFollow(itemFolder);
        }
        return false;
    }
    _journal->RecordStashed(stashPath);
    _stashEntries.push_back({path, stashPath});
    return true;
}

void DeployRollback::RegisterTesselData(const std::string& key, const ZTL::ProductData& deployed,
                                        const ZTL::ProductData& prior) {
    _registered[key] = TesselProductDataEntry(deployed, prior);
}

// Placed items go first because an overwritten item has the same path in both lists: restoring the
// original first would let the deletion remove it.
void DeployRollback::Rollback() {
    logTo(rollbackLog(), kLogInfo, "Rollback installation");
    for (const auto& package : _installedItems) {
        for (const auto& group : package.second) {
            for (const std::string& path : group.second) {
                if (!lexists(path)) {
                    continue;
                }
                logTo(rollbackLog(), kLogDebug, "Removing file at " + path);
                if (const int result = FileUtils::DeleteNoFollow(path)) {
                    logTo(rollbackLog(), kLogWarning,
                          "DeleteFileOrDirectory returned " + std::to_string(result) +
                              "; failed to delete installed file at " + path);
                }
            }
        }
    }
    _installedItems.clear();
    for (const RollbackStashEntry& entry : _stashEntries) {
        logTo(rollbackLog(), kLogDebug, "Restoring original file at " + entry.originalPath);
        if (!FileUtils::Move(entry.stashPath, entry.originalPath)) {
            logTo(rollbackLog(), kLogWarning,
                  "Failed to restore original file at " + entry.originalPath + " from " +
                      entry.stashPath);
            // The original now exists only in the stash, so CleanUpStash must not delete the
            // folder. The entry itself is still dropped below, so a second call does not try
            // again.
            _keepStash = true;
        }
    }
    _stashEntries.clear();
}

void DeployRollback::RollbackTesselData(ZTL::TesselClient& client, const ZTL::SessionInfo&) {
    logTo(rollbackLog(), kLogInfo, "Rolling back data registered with Tarnby Service");
    // The loop header does not advance the iterator, because erase already returns the next entry;
    // only the failure branch steps on by itself.
    for (auto entry = _registered.begin(); entry != _registered.end();) {
        const ZTL::ProductData& prior = entry->second.prior;
        const std::string priorId = prior.GetValue(ZTL::kProductIdentifierKey);
        // An empty prior identifier means the service held no such product before, so the deployed
        // record is removed instead of being replaced by an empty one.
        const int32_t result = priorId.empty() ? client.RemoveProduct(entry->second.deployed)
                                               : client.AddOrUpdateProduct(prior);
        if (result != 0) {
            logTo(rollbackLog(), kLogWarning,
                  "failed to roll back product " + priorId +
                      " in Tarnby Service database; result:" + std::to_string(result));
            ++entry;
        } else {
            entry = _registered.erase(entry);
        }
    }
}

}  // namespace ZT
