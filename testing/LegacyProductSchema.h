#pragma once

#include <string>

namespace ZT {
namespace test {

// The product schema as older releases left it, for upgrade tests: "1.0.0", "1.0.5" (the columns
// of the steps up to "1.0.4" added) or "1.0.9" (also the properties and release notes tables).
// Any other version gives the "1.0.0" shape. No system row.
std::string LegacyProductSchemaSql(const std::string& version);

}  // namespace test
}  // namespace ZT
