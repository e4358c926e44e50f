#pragma once

#include <map>
#include <string>
#include <vector>

namespace ZTL {

// The result of a query: column names and rows of text values in column order (an SQL NULL is
// the empty text). Lives beside the records that read it, so the database layer above can fill
// it.
struct QueryResults {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // Column name to index; a name that occurs more than once maps to its last column. Kept by
    // AddColumn; results whose columns were assigned directly are searched instead.
    std::map<std::string, int> columnIndex;

    void Clear();
    // Appends a column name; an empty name gets no map entry.
    void AddColumn(const std::string& name);

    // False when the row or column lies outside the results.
    bool GetValueAt(size_t column, size_t row, std::string& out) const;
    // False for a name that is not a column.
    bool GetValue(const std::string& column, size_t row, std::string& out) const;
    // GetValue, then the text read as a boolean; false when either fails.
    bool GetBoolValue(const std::string& column, size_t row, bool& out) const;
    // The first position of the name among the columns; -1 when absent.
    int GetColumnIndex(const std::string& column) const;
};

}  // namespace ZTL
