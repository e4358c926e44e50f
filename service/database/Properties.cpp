/*
 * Stores, reads and deletes text values by key, either directly on the connection or as a posted
 * job that settles a promise. A direct call prepares a statement, binds its parameters in the
 * order of the question marks, and hands the result code to checkResult, which turns a failure
 * into an exception. The writer forms look up the key's owner before they touch a row. The promise
 * forms run these same direct calls through runAsJob, where an exception becomes a rejection.
 */
#include "service/database/Properties.h"

#include <stdexcept>

#include "service/database/Database.h"
#include "service/database/PreparedStatement.h"

namespace ZTL {

namespace {

const char* const kSelectSql = "SELECT value_ FROM ZTL_Properties WHERE key_ = ?";
const char* const kReplaceSql = "REPLACE INTO ZTL_Properties (key_, value_) VALUES (?,?)";
const char* const kDeleteSql = "DELETE FROM ZTL_Properties WHERE key_ = ?";
const char* const kDeleteOwnerSql = "DELETE FROM ZTL_PropertyOwners WHERE key_ = ?";
// The left join keeps a key that has no owner row, and IFNULL turns its missing owner into 0,
// which is kDefaultOwner. No row comes back only when the key itself is not stored.
const char* const kOwnerSql =
    "SELECT IFNULL(o.owner_uid, 0) FROM ZTL_Properties p "
    "LEFT JOIN ZTL_PropertyOwners o ON o.key_ = p.key_ WHERE p.key_ = ?";
// The value is bound first and the key second, the reverse of kReplaceSql.
const char* const kUpdateSql = "UPDATE ZTL_Properties SET value_ = ? WHERE key_ = ?";
const char* const kReplaceOwnerSql =
    "REPLACE INTO ZTL_PropertyOwners (key_, owner_uid) VALUES (?,?)";
// Keys with a value only: an owner row cut short before its value holds nothing.
const char* const kCountOwnedSql =
    "SELECT COUNT(*) FROM ZTL_PropertyOwners o JOIN ZTL_Properties p ON p.key_ = o.key_ "
    "WHERE o.owner_uid = ?";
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
            // The job builds its own Properties from the database pointer, so the object that
            // posted it may be gone by the time it runs. The database must still exist then.
            Properties properties(*database);
            operation(properties, *promise);
        } catch (const std::exception& e) {
            promise->reject(e.what());
        }
        // The job reports success even after a rejection; the caller learns of the failure through
        // the promise alone.
        return ZT::eJobSuccess;
    });
    return promise;
}

}  // namespace

Properties::Properties() : _database(&Database::GetSharedInstance()) {}

void Properties::checkResult(int code) {
    if (code == 0 || code == 101) {
        return;
    }
    std::string text = "db err: [" + std::to_string(code) + "]";
    std::string description;
    Database::GetErrorString(code, description);
    // A negative code, or one without a useful description, yields the bare form: -1 gives "db
    // err: [-1]", while a code 5 described as "busy" gives "db err: [5]: busy".
    if (code >= 0 && !description.empty() && description != kUnknownErrorText) {
        text += ": " + description;
    }
    throw std::runtime_error(text);
}

bool Properties::getValue(const std::string& key, std::string& value) {
    value.clear();
    // The two numbers match the statement's result columns and its placeholders; change them
    // together with the SQL.
    PreparedStatement statement(kSelectSql, 1, 1);
    _database->Prepare(statement);
    statement.AddText(key);
    QueryResults results;
    checkResult(_database->Query(statement, &results));
    // A stored empty text still returns true, so callers must tell a missing key by the result and
    // not by the value.
    if (results.rows.empty() || results.rows[0].empty()) {
        return false;
    }
    value = results.rows[0][0];
    return true;
}

void Properties::setValue(const std::string& key, const std::string& value) {
    PreparedStatement statement(kReplaceSql, 0, 2);
    _database->Prepare(statement);
    statement.AddText(key);
    statement.AddText(value);
    checkResult(_database->Exec(statement));
}

// The value goes before the owner row. If the second delete fails, the owner row left behind has
// no value, and getOwner reports the key as not stored; the other order could leave a value that
// counts as root's.
void Properties::removeValue(const std::string& key) {
    PreparedStatement statement(kDeleteSql, 0, 1);
    _database->Prepare(statement);
    statement.AddText(key);
    checkResult(_database->Exec(statement));
    // A key made again later belongs to whoever makes it.
    PreparedStatement owner(kDeleteOwnerSql, 0, 1);
    _database->Prepare(owner);
    owner.AddText(key);
    checkResult(_database->Exec(owner));
}

// When the key is not stored the owner argument is left untouched, which is why the callers set it
// beforehand.
bool Properties::getOwner(const std::string& key, int64_t& owner) {
    PreparedStatement statement(kOwnerSql, 1, 1);
    _database->Prepare(statement);
    statement.AddText(key);
    QueryResults results;
    checkResult(_database->Query(statement, &results));
    if (results.rows.empty() || results.rows[0].empty()) {
        return false;
    }
    try {
        owner = std::stoll(results.rows[0][0]);
    } catch (const std::exception&) {
        owner = kDefaultOwner;  // an owner that does not read as a uid is nobody's but root's
    }
    return true;
}

size_t Properties::countOwnedKeys(int64_t uid) {
    PreparedStatement statement(kCountOwnedSql, 1, 1);
    _database->Prepare(statement);
    statement.AddInteger(uid);
    QueryResults results;
    checkResult(_database->Query(statement, &results));
    if (results.rows.empty() || results.rows[0].empty()) {
        return 0;
    }
    return static_cast<size_t>(std::stoull(results.rows[0][0]));
}

void Properties::setValue(const std::string& key, const std::string& value,
                          const PropertyWriter& writer) {
    int64_t owner = kDefaultOwner;
    // For a stored key the owner decides: uid 501 without mayChangeAny is refused on a key owned
    // by 0, and accepted on one owned by 501.
    if (getOwner(key, owner)) {
        if (!writer.mayChangeAny && owner != writer.uid) {
            throw std::runtime_error(kNotOwner);
        }
        // Only the value row is updated, so a writer with mayChangeAny does not take over the key
        // it changes.
        PreparedStatement statement(kUpdateSql, 0, 2);
        _database->Prepare(statement);
        statement.AddText(value);
        statement.AddText(key);
        checkResult(_database->Exec(statement));
        return;
    }
    // The bound is tested before the key is added and for new keys only. With maxOwnedKeys 3, a
    // writer owning 2 may add a third, and one owning 3 is refused but can still change those it
    // has.
    if (writer.maxOwnedKeys != 0 && countOwnedKeys(writer.uid) >= writer.maxOwnedKeys) {
        throw std::runtime_error(kTooManyKeys);
    }
    // The owner first: a key cut short between the two is left without a value, never with
    // a value that another user may take over.
    PreparedStatement owned(kReplaceOwnerSql, 0, 2);
    _database->Prepare(owned);
    owned.AddText(key);
    owned.AddInteger(writer.uid);
    checkResult(_database->Exec(owned));
    setValue(key, value);
}

void Properties::removeValue(const std::string& key, const PropertyWriter& writer) {
    int64_t owner = kDefaultOwner;
    // A key that is not stored ends here without an ownership check, so the promise form resolves
    // for any writer.
    if (!getOwner(key, owner)) {
        return;
    }
    if (!writer.mayChangeAny && owner != writer.uid) {
        throw std::runtime_error(kNotOwner);
    }
    removeValue(key);
}

RefPtr<ZT::Promise<std::string>> Properties::setValueForKey(const std::string& key,
                                                            const std::string& value,
                                                            const PropertyWriter& writer) {
    // The arguments are captured by value because the job may run after the caller's strings are
    // gone.
    return runAsJob(_database, [key, value, writer](Properties& properties, TextPromise& promise) {
        properties.setValue(key, value, writer);
        promise.resolve(key);
    });
}

RefPtr<ZT::Promise<std::string>> Properties::removeValueForKey(const std::string& key,
                                                               const PropertyWriter& writer) {
    return runAsJob(_database, [key, writer](Properties& properties, TextPromise& promise) {
        properties.removeValue(key, writer);
        promise.resolve(key);
    });
}

RefPtr<ZT::Promise<std::string>> Properties::queryValue(const std::string& key) {
    return runAsJob(_database, [key](Properties& properties, TextPromise& promise) {
        std::string value;
        // A missing key is a rejection, so a resolved empty text means that an empty value is
        // stored.
        if (properties.getValue(key, value)) {
            promise.resolve(value);
        } else {
            promise.reject(kKeyNotFound);
        }
    });
}

// No owner is checked or written here: a key stored this way without an owner row counts as
// kDefaultOwner's, and writers with another uid then need mayChangeAny to change it.
RefPtr<ZT::Promise<std::string>> Properties::setValueForKey(const std::string& key,
                                                            const std::string& value) {
    return runAsJob(_database, [key, value](Properties& properties, TextPromise& promise) {
        properties.setValue(key, value);
        promise.resolve(key);
    });
}

RefPtr<ZT::Promise<std::string>> Properties::removeValueForKey(const std::string& key) {
    return runAsJob(_database, [key](Properties& properties, TextPromise& promise) {
        properties.removeValue(key);
        promise.resolve(key);
    });
}

}  // namespace ZTL
