#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv1 {

// Console tables: left-aligned columns padded with blanks to a fixed width (never truncated),
// separated by runs of '-' as wide as each column.
std::string PadRight(const std::string& text, size_t width);
std::string TableRow(const std::vector<std::string>& cells, const std::vector<size_t>& widths);
std::string TableSeparator(const std::vector<size_t>& widths);

}  // namespace qv1
