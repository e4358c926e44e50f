#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ZTL {

class Database;
class Persistable;
class Product;

// The write side of the product database: any record, products with their links, suite and
// sub-product links, installed file paths, and the reset of the availability columns. Writers run
// on the database strand, bind every value, and answer false (after a log line) on a database
// error. They open no transaction of their own; a caller whose writes must stand or fall together
// wraps them in a DatabaseTransaction. Ids are 64-bit throughout.
namespace DbWriter {

// SQLite's default limit of bound values per statement; a multi-row insert is split below it.
constexpr size_t kMaxBoundValues = 999;
// Each stored path binds its product id and its text.
constexpr size_t kFilePathsPerInsert = kMaxBoundValues / 2;

// Inserts the record; true when a row was added, and the record then carries its new id.
bool Create(Persistable& record, Database& db);
// False for a record without a database id: there is no row to change.
bool Update(const Persistable& record, Database& db);
// False for a record without a database id: there is no row to delete.
bool Delete(const Persistable& record, Database& db);

// Removes the product's membership links (links that name it as the suite stay), its sub-product
// links and its file paths, then its row; the result is that of the row's deletion. Link
// deletions that fail are logged and the steps go on.
bool DeleteProduct(const Product& product, Database& db);
bool RemoveProductFilePaths(const Product& product, Database& db);

// Links each product to the suite in order; stops at the first failure, keeping the links
// inserted before it. False for an empty list.
bool SetSuiteRelations(const Product& suite, const std::vector<Product>& products, Database& db);
bool RemoveSuiteRelation(const Product& suite, const Product& product, Database& db);
bool SetSubproductRelations(const Product& parent, const std::vector<Product>& products,
                            Database& db);
bool RemoveSubproductRelation(const Product& parent, const Product& subproduct, Database& db);

// Stores every path of the list for the product, whole or not at all. Paths already stored are
// not looked up, so a path saved twice is stored twice. False for an empty list.
bool SaveProductFilePaths(const Product& product, const std::vector<std::string>& paths,
                          Database& db);
// Stores the paths of the list that are not stored yet for the product (or, for a suite, its
// members); true when there was nothing to add.
bool AppendProductFilePaths(const Product& product, const std::vector<std::string>& paths,
                            Database& db);

// Clears both availability flags, both manifest uuids and the update manifest version of every
// product; the upgrade manifest version stays.
bool ClearAllUpdateAndUpgradeAvailabilityInfo(Database& db);

}  // namespace DbWriter
}  // namespace ZTL
