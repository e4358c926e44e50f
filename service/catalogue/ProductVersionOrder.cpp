/*
 * Gives the catalogue its version and name orders. Product data and rows by version are compared
 * as the four-part Version, suites as ZTL::Version.
 */
#include "service/catalogue/ProductVersionOrder.h"

#include <algorithm>
#include <utility>

#include "model/LibraryVersion.h"

namespace ZT {
namespace ProductVersionOrder {

// Uses only operator<, so versions of which neither is lower count as equal: "2024.1" against
// "2024.1.0.0" gives 0.
int compare(const Version& first, const Version& second) {
    if (first < second) {
        return -1;
    }
    return second < first ? 1 : 0;
}

Version versionOf(const ZTL::ProductData& data) {
    return Version(data.GetValue(ZTL::kProductVersionKey));
}

void sortNewestFirst(std::vector<TesselProductData>& records) {
    std::sort(records.begin(), records.end(),
              [](const TesselProductData& a, const TesselProductData& b) {
                  // The comparison must stay strict: with >= two equal versions would each precede
                  // the other, which std::sort does not allow.
                  return versionOf(a.data) > versionOf(b.data);
              });
}

void sortNewestFirst(std::vector<std::pair<ZTL::ProductData, std::vector<std::string>>>& detected) {
    std::sort(detected.begin(), detected.end(), [](const auto& a, const auto& b) {
        return versionOf(a.first) > versionOf(b.first);
    });
}

void sortSuitesNewestFirst(std::vector<ZTL::Product>& suites) {
    std::sort(suites.begin(), suites.end(), [](const ZTL::Product& a, const ZTL::Product& b) {
        return ZTL::Version(a.GetVersion()) > ZTL::Version(b.GetVersion());
    });
}

std::map<Version, ZTL::Product> rowsByVersion(const std::vector<ZTL::Product>& rows) {
    std::map<Version, ZTL::Product> byVersion;
    for (const ZTL::Product& row : rows) {
        // Assigning instead of inserting lets the last row win: "2024.1" followed by "2024.1.0.0"
        // leaves one entry, holding the second row.
        byVersion[Version(row.GetVersion())] = row;
    }
    return byVersion;
}

void sortByDisplayName(std::vector<TesselProductData>& records) {
    // Records are large: the sort moves pointers, and each record moves once afterwards.
    std::vector<TesselProductData*> order;
    order.reserve(records.size());
    for (TesselProductData& record : records) {
        // These pointers lead into records, which must not grow or shrink until the last record
        // has been moved out.
        order.push_back(&record);
    }
    std::sort(order.begin(), order.end(),
              [](const TesselProductData* a, const TesselProductData* b) { return a->data < b->data; });
    std::vector<TesselProductData> sorted;
    sorted.reserve(records.size());
    for (TesselProductData* record : order) {
        sorted.push_back(std::move(*record));
    }
    records.swap(sorted);
}

}  // namespace ProductVersionOrder
}  // namespace ZT
