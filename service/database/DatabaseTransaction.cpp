#include "service/database/DatabaseTransaction.h"

#include "service/database/Database.h"

namespace ZTL {

DatabaseTransaction::DatabaseTransaction(Database& database, bool required)
    : database_(database), required_(required) {
    beginCode_ = database_.BeginTransaction();
    if (beginCode_ == 0) {
        active_ = true;
    } else {
        beginFailed_ = true;
        // Without a required transaction the caller may write on its own.
        active_ = !required_;
    }
}

DatabaseTransaction::~DatabaseTransaction() {
    if (rollbackOnDestruction_) {
        Rollback();
    }
}

int DatabaseTransaction::Commit() {
    if (beginFailed_) {
        return required_ ? beginCode_ : 0;
    }
    if (!active_) {
        return 0;
    }
    const int rc = database_.CommitTransaction();
    if (rc == 0) {
        rollbackOnDestruction_ = false;
        active_ = false;
    }
    return rc;
}

int DatabaseTransaction::Rollback() {
    if (beginFailed_ || !active_) {
        return 0;
    }
    // Once rolled back there is nothing left for the destructor to undo.
    active_ = false;
    rollbackOnDestruction_ = false;
    return database_.RollbackTransaction();
}

}  // namespace ZTL
