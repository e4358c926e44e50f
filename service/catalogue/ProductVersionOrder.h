#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/ProductData.h"
#include "model/Version.h"
#include "service/catalogue/TesselProductData.h"
#include "service/database/Product.h"

namespace ZT {

// The orders in which the catalogue works on several versions of one product, so that listings,
// the installed-application sync and the update check all agree. Versions compare as four
// unsigned parts, major first ("2024.10" is newer than "2024.9", "2024.1" equals "2024.1.0.0",
// an empty text reads as 0.0.0.0). Newest-first sorts are unstable: equal versions keep no
// defined order among themselves.
namespace ProductVersionOrder {

// -1, 0 or 1 as the first version is lower than, equal to or higher than the second.
int compare(const Version& first, const Version& second);
// The four-part version of a product data's "version" value.
Version versionOf(const ZTL::ProductData& data);

// Records of one identifier, by their "version" values.
void sortNewestFirst(std::vector<TesselProductData>& records);
// Detected installations, each with its installation paths, by the product data's "version".
void sortNewestFirst(std::vector<std::pair<ZTL::ProductData, std::vector<std::string>>>& detected);
// Candidate suite rows by their display versions read as library versions (ZTL::Version).
void sortSuitesNewestFirst(std::vector<ZTL::Product>& suites);
// Rows of one application oldest first, one per four-part version of their display versions: a
// later row of a version replaces an earlier one.
std::map<Version, ZTL::Product> rowsByVersion(const std::vector<ZTL::Product>& rows);
// Product data ascending by display name, identifier and version (ZTL::ProductData::operator<).
void sortByDisplayName(std::vector<TesselProductData>& records);

}  // namespace ProductVersionOrder
}  // namespace ZT
