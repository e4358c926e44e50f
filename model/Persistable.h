#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "model/QueryResults.h"

class PersistableTypeMismatchException : public std::exception {
  public:
    const char* what() const noexcept override { return "Persistable type mismatch"; }
};

namespace ZTL {

// How the conditions of a query by example are joined.
enum QueryOp : int32_t { kQueryAnd = 0, kQueryOr = 1 };

// A statement text with "?" placeholders and the values to bind to them, in order. Values never
// become part of the text.
struct SqlStatement {
    std::string text;
    std::vector<std::string> values;

    bool empty() const { return text.empty(); }
};

// Base of every record stored as one row of the product database. A record shows itself as named
// text values, one per column; the first key is the table's id column.
class Persistable {
  public:
    static constexpr uint64_t kNoDatabaseID = UINT64_MAX;

    Persistable() = default;
    virtual ~Persistable() = default;

    virtual bool HasValue(const std::string& key) const = 0;
    virtual std::string GetValue(const std::string& key) const = 0;
    virtual bool SetValue(const std::string& key, const std::string& value) = 0;
    virtual std::vector<std::string> GetKeys() const = 0;
    virtual std::string GetTableName() const = 0;
    // A new record of the same class with the same values and database id; the caller owns it.
    virtual Persistable* Clone() const = 0;

    bool HasDatabaseID() const { return _databaseID != kNoDatabaseID; }
    uint64_t GetDatabaseID() const { return _databaseID; }
    void SetDatabaseID(uint64_t id) { _databaseID = id; }

    // Copies the column values of a record of the same table (not the database id); throws
    // PersistableTypeMismatchException for a record of another table.
    void Assign(const Persistable& other);
    bool SetFromSqlResults(const QueryResults& results, unsigned row);
    // The record as a flat JSON object of strings, rendered anew on every call.
    const std::string& GetJson();

    static std::string GetEscapedString(const std::string& text);

    // Statement builders. INSERT and UPDATE give an empty statement when the record has no column
    // besides its id; UPDATE and DELETE give one when it has no database id.
    SqlStatement GetSqlINSERT() const;
    SqlStatement GetSqlUPDATE() const;
    SqlStatement GetSqlDELETE() const;
    SqlStatement GetSqlSELECT(bool byID, QueryOp op) const;
    // Conditions "column = ?" for the given columns; the caller binds their values in order.
    std::string GetSqlParamSELECT(const std::vector<std::string>& columns, QueryOp op) const;

  protected:
    uint64_t _databaseID = kNoDatabaseID;
    std::string _json;
};

}  // namespace ZTL
