#pragma once

#include <cstdint>

namespace ZTL {

class Database;

// A transaction for one scope: begun at construction, rolled back at destruction unless
// committed. When a required transaction could not begin, Commit answers the begin's code and
// IsActive is false, so callers write nothing outside a transaction.
class DatabaseTransaction {
  public:
    DatabaseTransaction(Database& database, bool required = true);
    ~DatabaseTransaction();
    DatabaseTransaction(const DatabaseTransaction&) = delete;
    DatabaseTransaction& operator=(const DatabaseTransaction&) = delete;

    // 0 when committed; the begin's code when a required begin failed.
    int Commit();
    int Rollback();
    bool IsActive() const { return _active; }
    bool BeginFailed() const { return _beginFailed; }
    // The code of the begin: 0, or why it failed.
    int BeginResult() const { return _beginCode; }

  private:
    Database& _database;
    bool _required;
    bool _rollbackOnDestruction = true;
    bool _active = false;
    bool _beginFailed = false;
    int _beginCode = 0;
};

}  // namespace ZTL
