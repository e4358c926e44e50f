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
    bool IsActive() const { return active_; }
    bool BeginFailed() const { return beginFailed_; }
    // The code of the begin: 0, or why it failed.
    int BeginResult() const { return beginCode_; }

  private:
    Database& database_;
    bool required_;
    bool rollbackOnDestruction_ = true;
    bool active_ = false;
    bool beginFailed_ = false;
    int beginCode_ = 0;
};

}  // namespace ZTL
