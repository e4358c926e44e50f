/*
 * Manages the lifetime of a compiled SQLite statement: construction only stores the text, while
 * Reset and destruction both release through finalize.
 */
#include "service/database/PreparedStatement.h"

#include <sqlite3.h>

namespace ZTL {

PreparedStatement::PreparedStatement(std::string sql, int32_t option, uint32_t requiredParams)
    : _sql(std::move(sql)), _option(option), _requiredParams(requiredParams) {}

PreparedStatement::~PreparedStatement() {
    finalize();
}

void PreparedStatement::Reset(std::string sql, int32_t option, uint32_t requiredParams) {
    finalize();
    _sql = std::move(sql);
    _option = option;
    _requiredParams = requiredParams;
}

void PreparedStatement::finalize() {
    if (_compiled) {
        sqlite3_finalize(reinterpret_cast<sqlite3_stmt*>(_compiled));
        // Marks the statement as not prepared, so a later call does not finalise it twice.
        _compiled = nullptr;
    }
}

}  // namespace ZTL
