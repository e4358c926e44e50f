/*
 * Stores a query's text table and looks cells up by position or by column name. Name look-ups use
 * the map that AddColumn fills, or scan the columns when the map is empty; both end in the bounds
 * check of GetValueAt.
 */
#include "model/QueryResults.h"

#include "model/Utils.h"

namespace ZTL {

void QueryResults::Clear() {
    columns.clear();
    rows.clear();
    columnIndex.clear();
}

void QueryResults::AddColumn(const std::string& name) {
    if (!name.empty()) {
        // The size before the push is the position the name is about to get. Columns a, b, a leave
        // a mapped to 2.
        columnIndex[name] = static_cast<int>(columns.size());
    }
    columns.push_back(name);
}

bool QueryResults::GetValueAt(size_t column, size_t row, std::string& out) const {
    // The row's own length is tested, since a row may be shorter than the column list.
    if (row >= rows.size() || column >= rows[row].size()) {
        return false;
    }
    out = rows[row][column];
    return true;
}

bool QueryResults::GetValue(const std::string& column, size_t row, std::string& out) const {
    if (!columnIndex.empty()) {
        const auto found = columnIndex.find(column);
        return found != columnIndex.end() && GetValueAt(found->second, row, out);
    }
    // Runs backwards so that a repeated name gives its last column, as the map does. The test
    // precedes the decrement, so index 0 is still visited.
    for (size_t i = columns.size(); i-- > 0;) {
        if (columns[i] == column) {
            return GetValueAt(i, row, out);
        }
    }
    return false;
}

bool QueryResults::GetBoolValue(const std::string& column, size_t row, bool& out) const {
    std::string text;
    return GetValue(column, row, text) && Utils::TryStringToBool(text, out);
}

// Differs from GetValue on repeated names: for columns a, b, a this answers 0, while GetValue
// reads column 2.
int QueryResults::GetColumnIndex(const std::string& column) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == column) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace ZTL
