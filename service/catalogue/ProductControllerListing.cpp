// Product records for clients: every row completed with its suite, visibility and
// acknowledgements file, for all products, the installed ones or one identifier.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>

#include <log4cpp/Category.hh>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/LibraryVersion.h"
#include "model/Utils.h"
#include "service/catalogue/ListedProduct.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/ProductVersionOrder.h"
#include "service/catalogue/ProductVisibility.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/Product.h"

namespace ZT {
namespace {

log4cpp::Category& listingLog() {
    return log4cpp::Category::getInstance("products");
}

// A token table whose values name one another is expanded at most this many times over.
constexpr int kMaxExpansionPasses = 16;

// The suites of the former maker's product line that ship an acknowledgements file.
const std::map<std::string, std::string>& acknowledgementFiles() {
    static const std::map<std::string, std::string> files = {
        {"com.tarnby.quelt", "${TarnbyAckDir}/QueltAcknowledgements.txt"},
        {"com.tarnby.vantor", "${TarnbyAckDir}/VantorAcknowledgements.txt"},
        {"com.tarnby.skarn", "${TarnbyAckDir}/SkarnAcknowledgements.txt"},
        {"com.tarnby.orrin", "${TarnbyAckDir}/OrrinAcknowledgements.txt"},
        {"com.tarnby.standalone", "${TarnbyAckDir}/Standalone_Acknowledgements.txt"},
    };
    return files;
}

const std::map<std::string, std::string>& pathTokens() {
    static const std::map<std::string, std::string> tokens = [] {
        std::map<std::string, std::string> table;
        std::string support;
        if (PlatformLocations::getSystemAppSupportDir(support)) {
            table["${SystemAppSupportDir}"] = support;
        }
        table["${TarnbyAckDir}"] = "${SystemAppSupportDir}/Tarnby/Documentation/Acknowledgements";
        return table;
    }();
    return tokens;
}

// The acknowledgements file of the record of the row, when it ships one that exists. Each file
// is looked for once per listing: the seen list holds the answers, which a kept listing text
// is checked against.
const std::string& acknowledgementPathOf(const ZTL::Product& row,
                                         std::deque<std::pair<std::string, bool>>& seen) {
    static const std::string kNone;
    if (row.identifier.empty() || row.version.empty()) {
        return kNone;
    }
    const auto& files = acknowledgementFiles();
    const auto file = files.find(row.identifier);
    if (file == files.end()) {
        return kNone;
    }
    std::string path = ProductController::expandPathTokens(file->second, pathTokens());
    for (const auto& looked : seen) {
        if (looked.first == path) {
            return looked.second ? looked.first : kNone;
        }
    }
    const bool exists = ZTL::FileUtils::FileExists(path);
    seen.emplace_back(std::move(path), exists);
    return exists ? seen.back().first : kNone;
}

TesselProductData recordOf(const ZTL::Product& row) {
    TesselProductData record;
    row.FillProductData(record.data);
    return record;
}

// The rows of a listing and the order they are listed in, each with the suite it names. Every
// member is refilled by each listing; only the room they hold is kept from the last one.
struct Listing {
    struct Entry {
        const ZTL::Product* row;
        const ZTL::Product* suite;
        std::string version;  // the record's version text, which the order compares
    };
    std::deque<ZTL::Product> rows;
    std::vector<int64_t> links;
    std::vector<Entry> entries;
    std::unordered_map<int64_t, const ZTL::Product*> suitesById;
    std::unordered_map<std::string, const ZTL::Product*> suitesByIdentifier;
};

// The order of ProductData: display name, identifier, then version as a library version.
bool listedBefore(const Listing::Entry& a, const Listing::Entry& b) {
    const std::string& name = a.row->displayName;
    const std::string& otherName = b.row->displayName;
    if (name != otherName) {
        return name < otherName;
    }
    if (a.row->identifier != b.row->identifier) {
        return a.row->identifier < b.row->identifier;
    }
    if (a.version == b.version) {
        return false;
    }
    return ZTL::Version(a.version) < ZTL::Version(b.version);
}

// Suites first, then products, each group in the order above (sorted from id order, as a map by
// id gave them); a product names the suite of its link when that suite is listed, else, without
// a link, the listed suite whose identifier is its own without the last part.
void readListing(ZTL::Database& db, bool installedOnly, const std::string& identifier,
                 Listing& listing) {
    std::vector<int64_t>& links = listing.links;
    ZTL::DbReader::GetProductsWithSuiteLinks(identifier, installedOnly, listing.rows, links, db);

    auto& suitesById = listing.suitesById;
    auto& suitesByIdentifier = listing.suitesByIdentifier;
    suitesById.clear();
    suitesByIdentifier.clear();
    listing.entries.clear();
    size_t suites = 0;
    for (ZTL::Product& row : listing.rows) {
        if (row.productVisibility == Plenora::kVisibleWhenInstalled && row.installState == 1) {
            row.productVisibility = 0;
        }
        if (row.productType == ZTL::Product::kSuiteType) {
            suitesById[static_cast<int64_t>(row.GetDatabaseID())] = &row;
            suitesByIdentifier[row.identifier] = &row;
            ++suites;
        }
    }
    const auto versionOf = [](const ZTL::Product& row) {
        return row.version.empty() ? std::string() : row.GetVersion();
    };
    listing.entries.reserve(listing.rows.size());
    for (const ZTL::Product& row : listing.rows) {
        if (row.productType == ZTL::Product::kSuiteType) {
            listing.entries.push_back({&row, nullptr, versionOf(row)});
        }
    }
    std::sort(listing.entries.begin(), listing.entries.end(), listedBefore);

    log4cpp::Category& log = listingLog();
    const bool logRecords = log.isDebugEnabled();
    for (size_t index = 0; index < listing.rows.size(); ++index) {
        const ZTL::Product& row = listing.rows[index];
        if (row.productType == ZTL::Product::kSuiteType) {
            continue;
        }
        if (logRecords) {
            ZTL::ProductData data;
            row.FillProductData(data);
            log.debug("ProductData: \n" + data.GetJson());
        }
        const ZTL::Product* suite = nullptr;
        if (links[index] != ZTL::DbReader::kNoSuiteLink) {
            const auto found = suitesById.find(links[index]);
            suite = found != suitesById.end() ? found->second : nullptr;
        } else {
            const auto found = suitesByIdentifier.find(ZTL::FileUtils::StripSuffix(row.identifier));
            suite = found != suitesByIdentifier.end() ? found->second : nullptr;
        }
        listing.entries.push_back({&row, suite, versionOf(row)});
    }
    std::sort(listing.entries.begin() + static_cast<std::ptrdiff_t>(suites), listing.entries.end(),
              listedBefore);
}

bool isInstalledRecord(const TesselProductData& record) {
    const std::string state = record.data.GetValue(ZTL::kProductInstallStateKey);
    return state == "1" || state == "2";
}

}  // namespace

struct ProductController::ListingRows : Listing {};

size_t ProductController::loadProducts(std::vector<TesselProductData>& products, bool installedOnly,
                                       const std::string& identifier) {
    products.clear();
    Listing listing;
    readListing(databaseOnStrand(), installedOnly, identifier, listing);
    products.resize(listing.entries.size());
    for (size_t index = 0; index < listing.entries.size(); ++index) {
        const Listing::Entry& entry = listing.entries[index];
        ListedProduct(*entry.row, entry.suite, std::string()).fill(products[index].data);
    }
    return products.size();
}

void ProductController::loadAllProducts(std::vector<TesselProductData>& products,
                                        bool installedOnly) {
    products.clear();
    forEachListedProduct(installedOnly, [&products](const ListedProduct& product) {
        products.emplace_back();
        product.fill(products.back().data);
    });
}

void ProductController::forEachListedProduct(
    bool installedOnly, const std::function<void(const ListedProduct&)>& visit) {
    registerBuiltInApplicationProducts();
    AcknowledgementsSeen seen;
    listSynced(installedOnly, visit, seen);
}

std::string ProductController::listingText(
    bool installedOnly, int form, const std::function<std::string(const ListingLister&)>& write) {
    const std::string stamp = registerBuiltInApplicationProducts();
    const ZTL::Database* database = &databaseOnStrand();
    // The stamp is from before the listing reads: a commit in between shows in the next stamp,
    // so a text is never kept under a stamp older than what it shows. A listing that logs its
    // records, or runs inside another, is always made afresh.
    const bool keep = !stamp.empty() && !_listingInUse && !listingLog().isDebugEnabled();
    const std::pair<bool, int> key(installedOnly, form);
    if (keep) {
        const auto kept = _listingTexts.find(key);
        if (kept != _listingTexts.end() && kept->second.database == database &&
            kept->second.stamp == stamp &&
            std::all_of(kept->second.acknowledgements.begin(),
                        kept->second.acknowledgements.end(), [](const auto& looked) {
                            return ZTL::FileUtils::FileExists(looked.first) == looked.second;
                        })) {
            return kept->second.text;
        }
    }
    _listingTexts.erase(key);
    AcknowledgementsSeen seen;
    std::string text = write([&](const ListedProductVisit& visit) {
        listSynced(installedOnly, visit, seen);
    });
    if (keep) {
        _listingTexts[key] = KeptListingText{database, stamp, seen, text};
    }
    return text;
}

void ProductController::listSynced(bool installedOnly,
                                   const std::function<void(const ListedProduct&)>& visit,
                                   AcknowledgementsSeen& seen) {
    // A listing started from a visit of another one reads into rows of its own.
    const bool keep = !_listingInUse;
    std::shared_ptr<ListingRows> listing =
        keep && _listing ? _listing : std::make_shared<ListingRows>();
    if (keep) {
        _listing = listing;
        _listingInUse = true;
    }
    struct Release {
        bool* inUse;
        ~Release() {
            if (inUse != nullptr) {
                *inUse = false;
            }
        }
    } release{keep ? &_listingInUse : nullptr};
    readListing(databaseOnStrand(), installedOnly, std::string(), *listing);
    for (const Listing::Entry& entry : listing->entries) {
        visit(ListedProduct(*entry.row, entry.suite, acknowledgementPathOf(*entry.row, seen)));
    }
}

bool ProductController::getProductsForIdentifier(const std::string& identifier,
                                                 std::vector<TesselProductData>& products) {
    products.clear();
    registerBuiltInApplicationProducts();
    loadProducts(products, false, identifier);
    ProductVersionOrder::sortNewestFirst(products);
    return !products.empty();
}

bool ProductController::getInstalledProductsForIdentifier(
    const std::string& identifier, std::vector<TesselProductData>& products) {
    registerBuiltInApplicationProducts();
    std::vector<TesselProductData> all;
    loadProducts(all, false, identifier);
    products.clear();
    for (const TesselProductData& record : all) {
        if (isInstalledRecord(record)) {
            products.push_back(record);
        }
    }
    ProductVersionOrder::sortNewestFirst(products);
    return !products.empty();
}

bool ProductController::getInstalledProduct(const std::string& identifier,
                                            TesselProductData& product) {
    std::vector<TesselProductData> installed;
    if (!getInstalledProductsForIdentifier(identifier, installed)) {
        return false;
    }
    product = installed.front();
    return true;
}

TesselProductData ProductController::getProductFiles(const TesselProductData& request,
                                                     std::vector<std::string>& paths) {
    ZTL::Database& db = databaseOnStrand();
    ZTL::Product row;
    if (!ZTL::DbReader::GetProductByIdAndVersion(
            request.data.GetValue(ZTL::kProductIdentifierKey),
            request.data.GetValue(ZTL::kProductVersionKey), row, db,
            ZTL::DbReader::ProductRead().installedOnly().prepared())) {
        listingLog().info("product not found in db:\n" + request.data.GetJson());
        throw ProductException(ProductException::kProductMissing);
    }
    ZTL::DbReader::GetProductFilePaths(row, paths, db, true);
    return recordOf(row);
}

void ProductController::expandAcknowledgementPath(TesselProductData& record) {
    const ZTL::ProductData& data = record.data;
    if (data.HasValue(ZTL::kProductAcknowledgementPath) ||
        !data.HasValue(ZTL::kProductIdentifierKey) || !data.HasValue(ZTL::kProductVersionKey)) {
        return;
    }
    const auto& files = acknowledgementFiles();
    const auto file = files.find(data.GetValue(ZTL::kProductIdentifierKey));
    if (file == files.end()) {
        return;
    }
    const std::string path = expandPathTokens(file->second, pathTokens());
    if (ZTL::FileUtils::FileExists(path)) {
        record.data.SetValue(ZTL::kProductAcknowledgementPath, path);
    }
}

std::string ProductController::expandPathTokens(const std::string& text,
                                                const std::map<std::string, std::string>& tokens) {
    std::string expanded = text;
    for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
        const std::string before = expanded;
        for (const auto& token : tokens) {
            expanded = ZTL::Utils::ReplaceAll(token.first, token.second, expanded);
        }
        if (expanded == before) {
            break;
        }
    }
    return expanded;
}

}  // namespace ZT
