#include <gtest/gtest.h>

#include "model/QueryResults.h"

using ZTL::QueryResults;

TEST(QueryResultsLookup, ByNameAndPosition) {
    QueryResults mapped;
    for (const char* name : {"a", "flag", "a", "word", ""}) {
        mapped.AddColumn(name);
    }
    mapped.rows = {{"1", "true", "2", "x", "y"}, {"3"}};
    // The same columns assigned directly, without the map, answer alike.
    QueryResults assigned;
    assigned.columns = mapped.columns;
    assigned.rows = mapped.rows;

    for (const QueryResults* r : {&mapped, &assigned}) {
        std::string value;
        EXPECT_TRUE(r->GetValue("a", 0, value));
        EXPECT_EQ(value, "2");  // a repeated name means its last column
        EXPECT_EQ(r->GetColumnIndex("a"), 0);
        EXPECT_EQ(r->GetColumnIndex("b"), -1);
        EXPECT_FALSE(r->GetValue("b", 0, value));
        EXPECT_FALSE(r->GetValue("a", 1, value));  // the short row has no such column
        EXPECT_FALSE(r->GetValue("a", 2, value));
        EXPECT_TRUE(r->GetValueAt(0, 1, value));
        EXPECT_EQ(value, "3");
        EXPECT_FALSE(r->GetValueAt(5, 0, value));
        bool flag = false;
        EXPECT_TRUE(r->GetBoolValue("flag", 0, flag));
        EXPECT_TRUE(flag);
        EXPECT_FALSE(r->GetBoolValue("word", 0, flag));
    }
    EXPECT_EQ(mapped.columnIndex.count(""), 0u);  // a nameless column gets no entry
    mapped.Clear();
    EXPECT_TRUE(mapped.columns.empty() && mapped.rows.empty() && mapped.columnIndex.empty());
}
