/*
 * Builds the text of fixed-width console tables; callers add the line ends themselves.
 */
#include "cli/ConsoleTable.h"

namespace qv1 {

std::string PadRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string TableRow(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    std::string row;
    // Stops at the shorter list: three cells with two widths give two columns, and the third cell
    // is dropped.
    for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
        row += PadRight(cells[i], widths[i]);
    }
    return row;
}

std::string TableSeparator(const std::vector<size_t>& widths) {
    std::string line;
    for (size_t width : widths) {
        line.append(width, '-');
    }
    return line;
}

}  // namespace qv1
