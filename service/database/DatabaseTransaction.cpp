#include "service/database/DatabaseTransaction.h"

#include "service/database/Database.h"

namespace ZTL {

DatabaseTransaction::DatabaseTransaction(Database& database, bool required)
    : _database(database), _required(required) {
    _beginCode = _database.BeginTransaction();
    if (_beginCode == 0) {
        _active = true;
    } else {
        _beginFailed = true;
        // Without a required transaction the caller may write on its own.
        _active = !_required;
    }
}

DatabaseTransaction::~DatabaseTransaction() {
    if (_rollbackOnDestruction) {
        Rollback();
    }
}

int DatabaseTransaction::Commit() {
    if (_beginFailed) {
        return _required ? _beginCode : 0;
    }
    if (!_active) {
        return 0;
    }
    const int rc = _database.CommitTransaction();
    if (rc == 0) {
        _rollbackOnDestruction = false;
        _active = false;
    }
    return rc;
}

int DatabaseTransaction::Rollback() {
    if (_beginFailed || !_active) {
        return 0;
    }
    // Once rolled back there is nothing left for the destructor to undo.
    _active = false;
    _rollbackOnDestruction = false;
    return _database.RollbackTransaction();
}

}  // namespace ZTL
