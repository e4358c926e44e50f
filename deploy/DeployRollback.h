#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/ProductData.h"

namespace ZTL {
class SessionInfo;
class TesselClient;
}  // namespace ZTL

namespace ZT {

class DeployJournal;

// An existing item moved aside before a deployment overwrote it.
struct RollbackStashEntry {
    std::string originalPath;
    std::string stashPath;
};

// A product record a deployment registered with the service, and the one held before.
struct TesselProductDataEntry {
    TesselProductDataEntry() = default;
    TesselProductDataEntry(const ZTL::ProductData& deployed, const ZTL::ProductData& prior)
        : prior(prior), deployed(deployed) {}

    ZTL::ProductData prior;
    ZTL::ProductData deployed;
};

// What one deployment changed, so that a failed deployment can be undone: the items it placed
// (deleted again), the items it overwrote (moved into a private stash folder, moved back) and the
// product records it registered (the prior record registered again, or the new one removed).
// Undoing forgets what was undone, so a second rollback changes nothing. The stash folder goes
// with the object, unless an original could not be put back: then it stays, for a person to
// recover from. The file changes are also written ahead into a journal in the stash folder (see
// DeployJournal), so that a helper that dies part-way has them undone at its next start. Used by
// the one thread that runs the deployment.
class DeployRollback {
  public:
    static constexpr const char* kStashStem = "ztdeploystash";
    using InstalledItems = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

    // Makes the stash folder; throws ZTDeploymentFileException (FolderCreationFailed) when it
    // cannot.
    explicit DeployRollback(bool verbose);
    virtual ~DeployRollback();
    DeployRollback(const DeployRollback&) = delete;
    DeployRollback& operator=(const DeployRollback&) = delete;

    void CleanUpStash();
    // Journals, before an item is placed, that it is about to be, so that a copy cut short is
    // removed too; and the product a package about to be deployed installs.
    void NotePlacement(const std::string& path);
    void NotePackage(const std::string& identifier, const std::string& version);
    // The deployment is over, done or rolled back: a later crash leaves it as it is.
    void EndJournal();

    // Records a placed item under the package key and item group, once.
    void AddInstalledItem(const std::string& packageKey, const std::string& group,
                          const std::string& path);
    // Moves the item at the path into the stash; false (nothing recorded) when it cannot, and
    // then the caller must not overwrite it.
    bool StashFilesAtPath(const std::string& path);
    // Keyed by "<identifier>_v<version>"; a later registration under the key replaces it.
    void RegisterTesselData(const std::string& key, const ZTL::ProductData& deployed,
                            const ZTL::ProductData& prior);

    // Deletes the placed items, then moves the originals back.
    void Rollback();
    // Registers each prior record again, or removes the deployed one when there was none.
    // Registrations the service refused stay recorded for another try.
    void RollbackTesselData(ZTL::TesselClient& client, const ZTL::SessionInfo& session);

    void SetVerbose(bool verbose) { _verbose = verbose; }
    bool GetVerbose() const { return _verbose; }
    const std::string& GetStashFolder() const { return _stashFolder; }
    const std::vector<RollbackStashEntry>& GetStashEntries() const { return _stashEntries; }
    const InstalledItems& GetInstalledItems() const { return _installedItems; }
    const std::map<std::string, TesselProductDataEntry>& GetRegisteredProductData() const {
        return _registered;
    }

  private:
    std::vector<RollbackStashEntry> _stashEntries;
    std::string _stashFolder;
    InstalledItems _installedItems;
    std::map<std::string, TesselProductDataEntry> _registered;
    bool _verbose;
    std::unique_ptr<DeployJournal> _journal;
    // An original could not be restored and still lies in the stash.
    bool _keepStash = false;
};

}  // namespace ZT
