// Product records for clients: every row completed with its suite, visibility and
// acknowledgements file, for all products, the installed ones or one identifier.
#include <iterator>
#include <utility>

#include <log4cpp/Category.hh>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/Utils.h"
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

TesselProductData recordOf(const ZTL::Product& row) {
    TesselProductData record;
    row.FillProductData(record.data);
    return record;
}

bool isInstalledRecord(const TesselProductData& record) {
    const std::string state = record.data.GetValue(ZTL::kProductInstallStateKey);
    return state == "1" || state == "2";
}

}  // namespace

size_t ProductController::loadProducts(std::vector<TesselProductData>& products, bool installedOnly,
                                       const std::string& identifier) {
    ZTL::Database& db = databaseOnStrand();
    products.clear();
    std::vector<ZTL::Product> rows;
    if (identifier.empty()) {
        ZTL::DbReader::GetAllProducts(rows, db, installedOnly, true);
    } else if (!ZTL::DbReader::GetProductsByIdentifier(identifier, rows, db, installedOnly, true)) {
        return 0;
    }

    // The rows stay in `rows`; the maps point into it.
    std::map<int64_t, const ZTL::Product*> suitesById;
    std::map<std::string, const ZTL::Product*> suitesByIdentifier;
    std::map<int64_t, const ZTL::Product*> productsById;
    for (ZTL::Product& row : rows) {
        if (row.productVisibility == Plenora::kVisibleWhenInstalled && row.installState == 1) {
            row.productVisibility = 0;
        }
        const int64_t id = static_cast<int64_t>(row.GetDatabaseID());
        if (row.productType == ZTL::Product::kSuiteType) {
            suitesById[id] = &row;
            suitesByIdentifier[row.identifier] = &row;
        } else {
            productsById[id] = &row;
        }
    }
    std::map<int64_t, int64_t> relations;
    ZTL::DbReader::GetSuiteRelations(relations, db, true);

    products.reserve(suitesById.size() + productsById.size());
    for (const auto& suite : suitesById) {
        products.push_back(recordOf(*suite.second));
    }
    ProductVersionOrder::sortByDisplayName(products);

    log4cpp::Category& log = listingLog();
    const bool logRecords = log.isDebugEnabled();
    std::vector<TesselProductData> members;
    members.reserve(productsById.size());
    for (const auto& entry : productsById) {
        const ZTL::Product& row = *entry.second;
        TesselProductData record = recordOf(row);
        if (logRecords) {
            log.debug("ProductData: \n" + record.data.GetJson());
        }

        const ZTL::Product* suite = nullptr;
        const auto related = relations.find(entry.first);
        if (related != relations.end()) {
            const auto found = suitesById.find(related->second);
            suite = found != suitesById.end() ? found->second : nullptr;
        } else {
            const auto found = suitesByIdentifier.find(ZTL::FileUtils::StripSuffix(row.identifier));
            suite = found != suitesByIdentifier.end() ? found->second : nullptr;
        }
        if (suite != nullptr) {
            record.data.SetValue(ZTL::kSuiteIdentifierKey, suite->identifier);
            record.data.SetValue(ZTL::kSuiteDisplayNameKey, suite->displayName);
            record.data.SetValue(ZTL::kSuiteVersionKey, suite->GetVersion());
        }
        members.push_back(std::move(record));
    }
    ProductVersionOrder::sortByDisplayName(members);
    products.insert(products.end(), std::make_move_iterator(members.begin()),
                    std::make_move_iterator(members.end()));
    return products.size();
}

void ProductController::loadAllProducts(std::vector<TesselProductData>& products,
                                        bool installedOnly) {
    registerBuiltInApplicationProducts();
    loadProducts(products, installedOnly, std::string());
    for (TesselProductData& record : products) {
        expandAcknowledgementPath(record);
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
    if (!ZTL::DbReader::GetProductByIdAndVersion(request.data.GetValue(ZTL::kProductIdentifierKey),
                                                 request.data.GetValue(ZTL::kProductVersionKey),
                                                 row, db, true, true)) {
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
