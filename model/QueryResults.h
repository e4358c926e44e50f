#pragma once

#include <string>
#include <vector>

namespace ZTL {

// The result of a query: column names and rows of text values in column order. Lives beside the
// records that read it, so the database layer above can fill it.
struct QueryResults {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace ZTL
