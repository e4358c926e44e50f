/*
 * Turns records into SQL statements and query rows back into records, working only through the
 * virtual key, value and table methods that a subclass supplies. The order of GetKeys matters: the
 * first key is the id column, which INSERT and UPDATE leave out of the written columns. Column
 * values travel beside the text for binding, while table names, column names and the numeric id
 * are written into it. Failures in loading a row or a missing id are logged and reported by the
 * result; a mismatch of tables throws.
 */
#include "model/Persistable.h"

#include <log4cpp/Category.hh>

#include "foundation/json/picojson.h"

#include "model/Utils.h"

namespace ZTL {

namespace {

const char* const kLogCategory = "ztl";
const char* const kIdSuffix = "_id";

void logError(const std::string& line) {
    log4cpp::Category::getInstance(kLogCategory).error(line);
}

const char* joinerFor(QueryOp op) {
    // Any value other than kQueryOr joins with AND.
    return op == kQueryOr ? " OR " : " AND ";
}

}  // namespace

void Persistable::Assign(const Persistable& other) {
    // Checked before the first write, so a mismatch leaves this record as it was.
    if (other.GetTableName() != GetTableName()) {
        throw PersistableTypeMismatchException();
    }
    for (const auto& key : GetKeys()) {
        SetValue(key, other.GetValue(key));
    }
    _json.clear();
}

bool Persistable::SetFromSqlResults(const QueryResults& results, unsigned row) {
    if (row >= results.rows.size()) {
        logError("persistable: row >= results");
        return false;
    }
    const auto& values = results.rows[row];
    if (values.size() != results.columns.size()) {
        logError("persistable: irregular query results");
        return false;
    }
    // Values and columns are matched by position, hence the size check above. When a column is
    // refused, those before it stay set, so the record is then a mix of old and new values.
    for (size_t i = 0; i < values.size(); ++i) {
        if (!SetValue(results.columns[i], values[i])) {
            logError("persistable: value not set for '" + results.columns[i] + "'");
            return false;
        }
    }
    _json.clear();
    return true;
}

const std::string& Persistable::GetJson() {
    _json.clear();
    picojson::object obj;
    for (const auto& key : GetKeys()) {
        obj[key] = picojson::value(GetValue(key));
    }
    _json = picojson::value(obj).serialize();
    return _json;
}

std::string Persistable::GetEscapedString(const std::string& text) {
    // "O'Neil" becomes "O''Neil". The builders below do not call this, because they bind their
    // values.
    return Utils::ReplaceAll("'", "''", text);
}

SqlStatement Persistable::GetSqlINSERT() const {
    const auto keys = GetKeys();
    SqlStatement st;
    std::string columns;
    std::string placeholders;
    for (size_t i = 1; i < keys.size(); ++i) {
        const std::string value = GetValue(keys[i]);
        // An empty reference to another row is left out, so the database fills in the column's
        // default instead of storing an empty string.
        if (Utils::StringEndsWith(keys[i], kIdSuffix) && value.empty()) {
            continue;
        }
        // Tests the values collected so far and not the index, since columns may be skipped. With
        // keys id, owner_id (empty) and name, the text is "INSERT INTO T (name) VALUES ( ?);" with
        // one value.
        if (!st.values.empty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += keys[i];
        placeholders += "?";
        st.values.push_back(value);
    }
    if (st.values.empty()) {
        // "INSERT INTO T () VALUES ( );" is not SQL; a record without columns inserts nothing.
        return {};
    }
    st.text =
        "INSERT INTO " + GetTableName() + " (" + columns + ") VALUES ( " + placeholders + ");";
    return st;
}

SqlStatement Persistable::GetSqlUPDATE() const {
    if (!HasDatabaseID()) {
        logError("persistable: update has missing db id");
        return {};
    }
    const auto keys = GetKeys();
    if (keys.size() < 2) {
        return {};
    }
    SqlStatement st;
    std::string assignments;
    // Sets the columns after the id, empty ones too, so a cleared value reaches the row.
    for (size_t i = 1; i < keys.size(); ++i) {
        if (i > 1) {
            assignments += ", ";
        }
        assignments += keys[i] + "=?";
        st.values.push_back(GetValue(keys[i]));
    }
    st.text = "UPDATE " + GetTableName() + " SET " + assignments + " WHERE " + keys[0] + "=" +
              std::to_string(_databaseID) + ";";
    return st;
}

SqlStatement Persistable::GetSqlDELETE() const {
    // Without this test the condition would carry the number that stands for "no id".
    if (!HasDatabaseID()) {
        logError("persistable: missing database ID for deletion");
        return {};
    }
    const auto keys = GetKeys();
    SqlStatement st;
    st.text = "DELETE FROM " + GetTableName() + " WHERE " + keys.at(0) + "=" +
              std::to_string(_databaseID) + ";";
    return st;
}

SqlStatement Persistable::GetSqlSELECT(bool byID, QueryOp op) const {
    const auto keys = GetKeys();
    SqlStatement st;
    st.text = "SELECT * FROM " + GetTableName();
    if (byID) {
        st.text += " WHERE " + keys.at(0) + "=" + std::to_string(_databaseID) + ";";
        return st;
    }
    std::string conditions;
    // Query by example: only keys with a value become conditions, the id column among them if it
    // has one. Values for name and type with kQueryOr give "name=? OR type=?"; a record without
    // values selects the whole table.
    for (const auto& key : keys) {
        if (!HasValue(key)) {
            continue;
        }
        if (!st.values.empty()) {
            conditions += joinerFor(op);
        }
        conditions += key + "=?";
        st.values.push_back(GetValue(key));
    }
    if (!st.values.empty()) {
        st.text += " WHERE " + conditions;
    }
    return st;
}

std::string Persistable::GetSqlParamSELECT(const std::vector<std::string>& columns,
                                           QueryOp op) const {
    std::string text = "SELECT * FROM " + GetTableName();
    if (columns.empty()) {
        return text;
    }
    text += " WHERE ";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            text += joinerFor(op);
        }
        // A placeholder can stand for a value but not for a column, so the name goes into the text
        // as given and must be a real column name.
        text += columns[i] + " = ? ";
    }
    return text;
}

}  // namespace ZTL
