/*
 * Tests a store of keys and values in one database table: first the direct calls, then the promise
 * calls, and last the rule on who may change a key. A direct read reports an absent key by
 * returning false, while the promise form rejects; database errors become exceptions in the one
 * and rejections in the other. Each test opens its own TestDatabase before it makes the Properties
 * object that works on it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "service/database/Database.h"
#include "service/database/Properties.h"
#include "testing/PromiseWait.h"
#include "testing/TestDatabase.h"

using ZT::test::TestDatabase;
using ZTL::Properties;

namespace {

// The settled outcome of a promise: the value, or "rejected: " and the message.
std::string outcome(const RefPtr<ZT::Promise<std::string>>& promise) {
    // The wait comes first, because the result can be read only after the promise has settled.
    // Folding both outcomes into one string lets a test check either with a single comparison.
    ZT::test::WaitForPromise(promise, "the property request");
    return promise->resolved() ? promise->getResult() : "rejected: " + promise->error().message;
}

size_t rowCount(ZTL::Database& db) {
    ZTL::QueryResults results;
    // A failed check here does not leave the function. If no row came back, at() throws and ends
    // the test instead of reading past the vector.
    EXPECT_EQ(db.Query("SELECT count(*) FROM ZTL_Properties;", &results), 0);
    return std::stoul(results.rows.at(0).at(0));
}

}  // namespace

TEST(PropertiesDirect, StoreReplaceAndRemove) {
    TestDatabase t;
    Properties properties(t.db());
    // Starts with other text to show that a miss clears the output and does not leave the caller's
    // old value in it.
    std::string value = "stale";
    EXPECT_FALSE(properties.getValue("missing", value));
    EXPECT_EQ(value, "");

    properties.setValue("kx_master_products_set_version", "1.0.6");
    // A second write to the same key replaces the value, so the count below finds one row and not
    // two.
    properties.setValue("kx_master_products_set_version", "1.0.7");
    EXPECT_TRUE(properties.getValue("kx_master_products_set_version", value));
    EXPECT_EQ(value, "1.0.7");
    EXPECT_EQ(rowCount(t.db()), 1u);

    properties.setValue("empty", "");
    value = "stale";
    // An empty value is still a stored key: the call returns true with empty text, whereas the
    // miss above returned false.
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
    // Of the three keys stored, the version key and the quoted one remain. That the count works at
    // all also shows that the table outlived the SQL inside that text.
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
            // Records the failure without leaving the test, so the remaining operations are still
            // tried.
            ADD_FAILURE() << "no error for operation " << op;
        } catch (const std::runtime_error& e) {
            // Searching backwards from position 0 makes this a prefix test. The code and message
            // after the bracket are left open.
            EXPECT_EQ(std::string(e.what()).rfind("db err: [", 0), 0u) << e.what();
        }
    }
    try {
        Properties::checkResult(19);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "db err: [19]: constraint failed");
    }
    // Both 0 and 101 count as success, so neither may throw.
    EXPECT_NO_THROW(Properties::checkResult(0));
    EXPECT_NO_THROW(Properties::checkResult(101));
}

// Writes and removals resolve with the key and not with the value, and removing an absent key
// resolves as well. Reading tells absent from empty: a missing key rejects, while an empty value
// resolves with empty text.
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
    // All three requests are made before the first wait, so each must settle by itself even though
    // the others fail too.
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
    // Reading through a second object on the test's own database shows that the default
    // constructed one wrote to that same database.
    EXPECT_TRUE(Properties(t.db()).getValue("k", value));
    EXPECT_EQ(value, "v");
}

// A key remembers who made it: others may read it, but only its owner, or a writer that may
// change any key, changes or removes it. A key stored without an owner is root's.
TEST(PropertiesOwners, OnlyTheOwnerOrAPrivilegedWriterChangesAKey) {
    TestDatabase t;
    Properties properties(t.db());
    using Writer = Properties::PropertyWriter;
    // A writer is an id and whether it may change any key. Alice and bob differ by id alone, so
    // their different outcomes come from ownership.
    const Writer root{0, true};
    const Writer alice{1000, false};
    const Writer bob{1001, false};
    properties.setValue("legacy", "root's from before");  // no owner: root's
    struct Step {
        const char* name;
        const char* action;  // "set" or "remove"
        const char* key;
        const char* value;   // what "set" asks for
        Writer writer;
        bool permitted;
        const char* valueAfter;  // null: not stored
        int64_t ownerAfter;
    } steps[] = {
        {"a user may not change root's key", "set", "legacy", "mine", alice, false,
         "root's from before", 0},
        {"nor remove it", "remove", "legacy", "", alice, false, "root's from before", 0},
        {"a new key is its maker's", "set", "theme", "dark", alice, true, "dark", 1000},
        {"another user may not change it", "set", "theme", "bob's", bob, false, "dark", 1000},
        {"nor remove it", "remove", "theme", "", bob, false, "dark", 1000},
        {"its owner changes it", "set", "theme", "light", alice, true, "light", 1000},
        {"root changes it and the owner stays", "set", "theme", "root's", root, true, "root's",
         1000},
        {"its owner removes it", "remove", "theme", "", alice, true, nullptr, 0},
        {"made again, it is the new maker's", "set", "theme", "bob's", bob, true, "bob's", 1001},
        {"removing a key never stored succeeds", "remove", "never", "", bob, true, nullptr, 0},
        {"root removes a user's key", "remove", "theme", "", root, true, nullptr, 0},
        {"root removes its own", "remove", "legacy", "", root, true, nullptr, 0},
    };
    // The steps build on each other and must keep their order: bob's refusal on theme, for
    // instance, needs the key alice made before. Value and owner are read back after each step, so
    // a refused request that still changed something is caught.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string asked =
            std::string(step.action) == "set"
                ? outcome(properties.setValueForKey(step.key, step.value, step.writer))
                : outcome(properties.removeValueForKey(step.key, step.writer));
        EXPECT_EQ(asked, step.permitted ? std::string(step.key)
                                        : std::string("rejected: ") + Properties::kNotOwner);
        std::string stored;
        const bool found = properties.getValue(step.key, stored);
        EXPECT_EQ(found, step.valueAfter != nullptr);
        // No writer here has the id -7, so an owner that was not filled in fails the comparison.
        int64_t owner = -7;
        EXPECT_EQ(properties.getOwner(step.key, owner), found);
        if (found) {
            EXPECT_EQ(stored, step.valueAfter);
            EXPECT_EQ(owner, step.ownerAfter);
        }
    }
    // The service's own writes make root's keys, and keep the owner a key has.
    properties.setValue("theme", "by the service");
    int64_t owner = -7;
    ASSERT_TRUE(properties.getOwner("theme", owner));
    EXPECT_EQ(owner, 0);
    // The key must go first, because a write keeps the owner a key has. Without this it would stay
    // root's, and the last check would find 0 instead of 1000.
    properties.removeValue("theme");
    properties.setValue("theme", "x", alice);
    properties.setValue("theme", "by the service");
    ASSERT_TRUE(properties.getOwner("theme", owner));
    EXPECT_EQ(owner, 1000);
}
