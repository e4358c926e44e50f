#include "service/database/PreparedStatement.h"

#include <sqlite3.h>

namespace ZTL {

PreparedStatement::PreparedStatement(std::string sql, int32_t option, uint32_t requiredParams)
    : sql_(std::move(sql)), option_(option), requiredParams_(requiredParams) {}

PreparedStatement::~PreparedStatement() {
    finalize();
}

void PreparedStatement::Reset(std::string sql, int32_t option, uint32_t requiredParams) {
    finalize();
    sql_ = std::move(sql);
    option_ = option;
    requiredParams_ = requiredParams;
}

void PreparedStatement::finalize() {
    if (compiled_) {
        sqlite3_finalize(reinterpret_cast<sqlite3_stmt*>(compiled_));
        compiled_ = nullptr;
    }
}

}  // namespace ZTL
