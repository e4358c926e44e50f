#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "service/database/Database.h"
#include "service/database/Properties.h"
#include "testing/TestDatabase.h"

using ZT::test::TestDatabase;
using ZTL::Properties;

namespace {

// The settled outcome of a promise: the value, or "rejected: " and the message.
std::string outcome(const RefPtr<ZT::Promise<std::string>>& promise) {
    promise->wait();
    return promise->resolved() ? promise->getResult() : "rejected: " + promise->error().message;
}

size_t rowCount(ZTL::Database& db) {
    ZTL::QueryResults results;
    EXPECT_EQ(db.Query("SELECT count(*) FROM ZTL_Properties;", &results), 0);
    return std::stoul(results.rows.at(0).at(0));
}

}  // namespace

TEST(PropertiesDirect, StoreReplaceAndRemove) {
    TestDatabase t;
    Properties properties(t.db());
    std::string value = "stale";
    EXPECT_FALSE(properties.getValue("missing", value));
    EXPECT_EQ(value, "");

    properties.setValue("kx_master_products_set_version", "1.0.6");
    properties.setValue("kx_master_products_set_version", "1.0.7");
    EXPECT_TRUE(properties.getValue("kx_master_products_set_version", value));
    EXPECT_EQ(value, "1.0.7");
    EXPECT_EQ(rowCount(t.db()), 1u);

    properties.setValue("empty", "");
    value = "stale";
    EXPECT_TRUE(properties.getValue("empty", value));
    EXPECT_EQ(value, "");

    // Keys and values are values, whatever they hold.
    const std::string hostile = "x'); DROP TABLE ZTL_Properties; --?";
    properties.setValue(hostile, hostile);
    EXPECT_TRUE(properties.getValue(hostile, value));
    EXPECT_EQ(value, hostile);

    properties.removeValue("empty");
    properties.removeValue("never stored");
    EXPECT_FALSE(properties.getValue("empty", value));
    EXPECT_EQ(rowCount(t.db()), 2u);
}

TEST(PropertiesDirect, DatabaseErrorsThrow) {
    TestDatabase t("noschema.db", false);
    Properties properties(t.db());
    std::string value;
    for (int op = 0; op < 3; ++op) {
        try {
            if (op == 0) {
                properties.getValue("k", value);
            } else if (op == 1) {
                properties.setValue("k", "v");
            } else {
                properties.removeValue("k");
            }
            ADD_FAILURE() << "no error for operation " << op;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("db err: [", 0), 0u) << e.what();
        }
    }
    try {
        Properties::checkResult(19);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "db err: [19]: constraint failed");
    }
    EXPECT_NO_THROW(Properties::checkResult(0));
    EXPECT_NO_THROW(Properties::checkResult(101));
}

TEST(PropertiesPromises, SettleOnTheDatabaseStrand) {
    TestDatabase t;
    t.useDatabaseStrand();
    Properties properties(t.db());
    EXPECT_EQ(outcome(properties.queryValue("missing")), "rejected: key not found");
    EXPECT_EQ(outcome(properties.setValueForKey("kx_identity_context", "ctx")),
              "kx_identity_context");
    EXPECT_EQ(outcome(properties.queryValue("kx_identity_context")), "ctx");
    EXPECT_EQ(outcome(properties.setValueForKey("empty", "")), "empty");
    EXPECT_EQ(outcome(properties.queryValue("empty")), "");
    EXPECT_EQ(outcome(properties.removeValueForKey("never stored")), "never stored");
    EXPECT_EQ(outcome(properties.removeValueForKey("empty")), "empty");
    EXPECT_EQ(outcome(properties.queryValue("empty")), "rejected: key not found");
}

TEST(PropertiesPromises, DatabaseErrorsReject) {
    TestDatabase t("noschema.db", false);
    t.useDatabaseStrand();
    Properties properties(t.db());
    for (const auto& promise : {properties.queryValue("k"), properties.setValueForKey("k", "v"),
                                properties.removeValueForKey("k")}) {
        EXPECT_EQ(outcome(promise).rfind("rejected: db err: [", 0), 0u) << outcome(promise);
    }
}

TEST(PropertiesPromises, SharedDatabaseInline) {
    TestDatabase t;
    t.configureSharedInstance();
    Properties properties;  // the shared database; no dispatcher, so jobs run inline
    EXPECT_EQ(outcome(properties.setValueForKey("k", "v")), "k");
    std::string value;
    EXPECT_TRUE(Properties(t.db()).getValue("k", value));
    EXPECT_EQ(value, "v");
}
