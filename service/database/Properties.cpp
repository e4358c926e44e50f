#include "service/database/Properties.h"

#include <stdexcept>

#include "service/database/Database.h"
#include "service/database/PreparedStatement.h"

namespace ZTL {

namespace {

const char* const kSelectSql = "SELECT value_ FROM ZTL_Properties WHERE key_ = ?";
const char* const kReplaceSql = "REPLACE INTO ZTL_Properties (key_, value_) VALUES (?,?)";
const char* const kDeleteSql = "DELETE FROM ZTL_Properties WHERE key_ = ?";
// The library's text for codes it does not know.
const char* const kUnknownErrorText = "unknown error";

using TextPromise = ZT::Promise<std::string>;

// Runs the operation as a database job and settles the promise with its outcome; a database
// error rejects it rather than leaving it pending.
template <class Operation>
RefPtr<TextPromise> runAsJob(Database* database, Operation operation) {
    RefPtr<TextPromise> promise = TextPromise::Create();
    database->RunJob([database, promise, operation]() {
        try {
            Properties properties(*database);
            operation(properties, *promise);
        } catch (const std::exception& e) {
            promise->reject(e.what());
        }
        return ZT::eJobSuccess;
    });
    return promise;
}

}  // namespace

Properties::Properties() : database_(&Database::GetSharedInstance()) {}

void Properties::checkResult(int code) {
    if (code == 0 || code == 101) {
        return;
    }
    std::string text = "db err: [" + std::to_string(code) + "]";
    std::string description;
    Database::GetErrorString(code, description);
    if (code >= 0 && !description.empty() && description != kUnknownErrorText) {
        text += ": " + description;
    }
    throw std::runtime_error(text);
}

bool Properties::getValue(const std::string& key, std::string& value) {
    value.clear();
    PreparedStatement statement(kSelectSql, 1, 1);
    database_->Prepare(statement);
    statement.AddText(key);
    QueryResults results;
    checkResult(database_->Query(statement, &results));
    if (results.rows.empty() || results.rows[0].empty()) {
        return false;
    }
    value = results.rows[0][0];
    return true;
}

void Properties::setValue(const std::string& key, const std::string& value) {
    PreparedStatement statement(kReplaceSql, 0, 2);
    database_->Prepare(statement);
    statement.AddText(key);
    statement.AddText(value);
    checkResult(database_->Exec(statement));
}

void Properties::removeValue(const std::string& key) {
    PreparedStatement statement(kDeleteSql, 0, 1);
    database_->Prepare(statement);
    statement.AddText(key);
    checkResult(database_->Exec(statement));
}

RefPtr<ZT::Promise<std::string>> Properties::queryValue(const std::string& key) {
    return runAsJob(database_, [key](Properties& properties, TextPromise& promise) {
        std::string value;
        if (properties.getValue(key, value)) {
            promise.resolve(value);
        } else {
            promise.reject(kKeyNotFound);
        }
    });
}

RefPtr<ZT::Promise<std::string>> Properties::setValueForKey(const std::string& key,
                                                            const std::string& value) {
    return runAsJob(database_, [key, value](Properties& properties, TextPromise& promise) {
        properties.setValue(key, value);
        promise.resolve(key);
    });
}

RefPtr<ZT::Promise<std::string>> Properties::removeValueForKey(const std::string& key) {
    return runAsJob(database_, [key](Properties& properties, TextPromise& promise) {
        properties.removeValue(key);
        promise.resolve(key);
    });
}

}  // namespace ZTL
