#pragma once

#include <string>

namespace ZTL {
class Database;
class DatabaseTransaction;
}  // namespace ZTL

namespace ZT {

// How the product controller's write paths fail: a failed write throws "err.prod.write-error"
// naming the write (the transaction around it then rolls back), and a transaction that does not
// commit is rolled back and throws "err.prod.write-error" "commit", so nothing is announced for
// rows that were never stored.
namespace ProductWrites {

// Logs the database's last error and throws.
[[noreturn]] void failWrite(ZTL::Database& db, const std::string& what);
void commit(ZTL::Database& db, ZTL::DatabaseTransaction& transaction);

}  // namespace ProductWrites
}  // namespace ZT
