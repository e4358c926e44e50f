// The maker's own applications, which their own installers place: their rows follow what the
// scanners find on disk at every listing. Also the clean-up of stale update downloads.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <log4cpp/Category.hh>

#include "foundation/DateTime.h"
#include "foundation/FileActionHelper.h"
#include "foundation/InterfaceStore.h"
#include "foundation/StringUtils.h"
#include "model/DateTime.h"
#include "service/catalogue/HLCProductManager.h"
#include "service/catalogue/ITaskFolders.h"
#include "service/catalogue/LumbraProductManager.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductVersionOrder.h"
#include "service/catalogue/RecordedPathRemoval.h"
#include "service/catalogue/ScanWitness.h"
#include "service/catalogue/VexaProductManager.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"

namespace ZT {
namespace {

log4cpp::Category& syncLog() {
    return log4cpp::Category::getInstance("products");
}

// Words of the maker's product families; a download item whose path holds none is not ours.
const char* const kProductFamilyWords[] = {"tarnby", "veltro", "lumbra", "fernhall"};

bool namesProductFamily(const std::string& item) {
    const std::string path = ZT::LowerAscii(item);
    return std::any_of(std::begin(kProductFamilyWords), std::end(kProductFamilyWords),
                       [&](const char* word) { return path.find(word) != std::string::npos; });
}

}  // namespace

struct ProductController::AppSyncProof {
    explicit AppSyncProof(Plenora::ScanWitness::Clock clock) : witness(clock) {}
    std::string databaseStamp;
    // What every application's scan read, so that a listing reads each input and looks at
    // each path once, with no scanner made.
    Plenora::ScanWitness witness;
};

namespace {

struct BuiltInApplication {
    const char* identifier;
    const char* displayName;
    std::unique_ptr<Plenora::ProductManager> scanner;
};

// Each scanner is made for its sync and released after it.
std::vector<BuiltInApplication> builtInApplications() {
    std::vector<BuiltInApplication> apps;
    apps.push_back(
        {"net.veltro.halcyon", "Halcyon", std::make_unique<Plenora::HLCProductManager>(true)});
    apps.push_back({"net.veltro.flockrender", "Flock Render Server",
                    std::make_unique<Plenora::HLCProductManager>(false)});
    apps.push_back(
        {"com.lumbra3d.lumbra", "Lumbra", std::make_unique<Plenora::LumbraProductManager>()});
    apps.push_back(
        {"net.veltro.vexa", "Vexa",
         std::make_unique<Plenora::VexaProductManager>(Plenora::VexaProductManager::kStandard)});
    apps.push_back(
        {"net.veltro.vexacore", "VexaCore",
         std::make_unique<Plenora::VexaProductManager>(Plenora::VexaProductManager::kCore)});
    return apps;
}

}  // namespace

std::string ProductController::registerBuiltInApplicationProducts() {
    ZTL::Database& db = databaseOnStrand();
    const std::string before = db.ChangeStamp();

    // A sync that changed nothing, over the same rows and the same files, would change nothing
    // again: the proof stands in for the five scans and their queries.
    if (_appSyncProof && !before.empty() && _appSyncProof->databaseStamp == before &&
        _appSyncProof->witness.unchanged()) {
        return before;
    }

    _appSyncProof.reset();
    auto proof = std::make_shared<AppSyncProof>(
        _scanClock != nullptr ? _scanClock : &Plenora::ScanWitness::RealClock);
    std::vector<BuiltInApplication> apps = builtInApplications();
    _appSyncWrites = 0;
    for (BuiltInApplication& app : apps) {
        app.scanner->noteInputs(proof->witness);
        app.scanner->setWitness(&proof->witness);
        syncApplicationProduct(app.identifier, app.displayName, *app.scanner);
        app.scanner->setWitness(nullptr);
    }
    // After a change the next sync may change more (a name first, a state the next time), and
    // a failed write is tried again: only a sync that wrote nothing proves anything.
    proof->databaseStamp = db.ChangeStamp();
    const std::string after = proof->databaseStamp;
    if (_appSyncWrites == 0 && !before.empty() && after == before) {
        _appSyncProof = std::move(proof);
    }
    return after;
}

void ProductController::syncApplicationProduct(const std::string& identifier,
                                               const std::string& displayName,
                                               const Plenora::ProductManager& scanner) {
    log4cpp::Category& log = syncLog();
    ZTL::Database& db = databaseOnStrand();
    std::vector<ZTL::Product> rows;
    ZTL::DbReader::GetProductsByIdentifier(identifier, rows, db,
                                           ZTL::DbReader::ProductRead().prepared());
    std::map<Version, ZTL::Product> stored = ProductVersionOrder::rowsByVersion(rows);
    Version highestInstalled;
    for (const auto& entry : stored) {
        if (entry.second.IsInstalled() && entry.first > highestInstalled) {
            highestInstalled = entry.first;
        }
    }
    const int32_t inheritedVisibility =
        stored.empty() ? 0 : stored.begin()->second.productVisibility;
    const std::string now = ZTL::DateTime().GetISO8601String();

    std::vector<std::pair<ZTL::ProductData, std::vector<std::string>>> queued;
    const auto queue = [&queued](const ZTL::Product& row, const std::string& path) {
        ZTL::ProductData data;
        row.FillProductData(data);
        queued.push_back({data, {path}});
    };
    for (const auto& found : scanner.scanInstallations()) {
        const Plenora::ProductRuntimeInfo& info = found.second;
        if (info.installationPath.empty()) {
            continue;
        }
        const int32_t detectedState = info.secondFlag ? 3 : 1;
        const std::string buildstamp = std::to_string(info.thirdNumber);
        const auto match = stored.find(found.first);
        if (match != stored.end()) {
            ZTL::Product row = match->second;
            stored.erase(match);
            if (row.installState == 1 || row.installState == 3) {
                // One change per sync: the name first, a state that differs by the next sync.
                if (row.displayName != displayName) {
                    row.displayName = displayName;
                    ++_appSyncWrites;
                    ZTL::DbWriter::Update(row, db);
                } else if (row.installState != detectedState) {
                    row.installState = detectedState;
                    ++_appSyncWrites;
                    ZTL::DbWriter::Update(row, db);
                }
                continue;
            }
            row.installState = detectedState;
            row.installedDateTime = now;
            row.buildstamp = buildstamp;
            row.displayName = displayName;
            queue(row, info.installationPath);
        } else if (found.first > highestInstalled) {
            ZTL::Product row;
            row.identifier = identifier;
            row.displayName = displayName;
            row.productType = ZTL::Product::kSuiteType;
            row.installState = detectedState;
            row.version = found.first.GetLegacyVersionString();
            row.buildstamp = buildstamp;
            row.installedDateTime = now;
            row.productVisibility = inheritedVisibility;
            queue(row, info.installationPath);
        }
    }

    // Versions no longer found. A failed write leaves the row as it is: the next listing tries
    // again, and a passing database error never costs the product its files and suite links.
    for (auto& entry : stored) {
        ZTL::Product& row = entry.second;
        if (row.installState == 0) {
            continue;
        }
        row.installState = 0;
        ++_appSyncWrites;
        if (!ZTL::DbWriter::Update(row, db)) {
            log.error("Could not mark " + identifier + " v. " + row.GetVersion() +
                      " uninstalled; it stays as it is until the next listing");
        }
    }

    _appSyncWrites += queued.size();
    for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
        try {
            addOrUpdateProduct(TesselProductData(it->first), it->second);
        } catch (const std::exception& e) {
            log.error(e.what());
        }
    }
}

void ProductController::clearStaleUpdateDownloads() {
    log4cpp::Category& log = syncLog();
    auto* folders =
        static_cast<ITaskFolders*>(GetInterfaceStore().getInterface(InterfaceIdOf<ITaskFolders>()));
    const std::string folder = folders != nullptr ? folders->getDownloadsFolder() : std::string();
    if (folder.empty()) {
        return;
    }
    std::vector<std::string> items;
    FileActionHelper::GetDirectoryItems(folder, items);
    const int64_t cutOff = DateTime::now().getPosixTime() - kStaleDownloadSeconds;
    for (const std::string& item : items) {
        if (!namesProductFamily(item)) {
            continue;
        }
        // The item's own time: a link is aged as a link, never by what it points to.
        struct stat st;
        if (::lstat(item.c_str(), &st) != 0 || st.st_mtime >= cutOff) {
            continue;
        }
        log.info("Clearing update: '" + item + "'");
        // Nobody empties the trash of a service without a desktop session: items are deleted.
        const bool isFolder = S_ISDIR(st.st_mode);
        const std::string failure = isFolder ? "Error deleting: '" : "Error recyling: '";
        try {
            std::string reason;
            if (RecordedPathRemoval::remove(item, reason) != 0) {
                log.error(failure + item + "'");
            }
        } catch (const std::exception& e) {
            log.error(failure + item + "' : " + e.what());
        }
    }
}

}  // namespace ZT
