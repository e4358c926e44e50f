/*
 * Pins down the SQL text and bound values that Persistable builds from a record, and how rows,
 * maps, JSON and other records are read back into one. A small record class supplies the column
 * access the base relies on, so the statement rules can be seen on three columns before
 * UserAccount repeats them on its full table. Data travels as a statement text with "?" marks plus
 * a list of values in the same order, and the tests compare both. The database id is kept apart
 * from the other columns, and much of the checking is about when it is written, copied or left
 * alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "model/Persistable.h"
#include "model/UserAccount.h"

using ZTL::Persistable;
using ZTL::QueryResults;
using ZTL::SqlStatement;
using ZTL::UserAccount;

namespace {

// A small record of a table "T" with an id column, a text column and an optional "_id" column.
class TestRecord : public Persistable {
  public:
    // The first key is the id column and the methods below index it directly, so the key list must
    // not be empty.
    explicit TestRecord(std::vector<std::string> keys = {"product_id", "display_name", "suite_id"},
                        std::string table = "T")
        : keys_(std::move(keys)), table_(std::move(table)) {}

    // An empty text counts as no value. INSERT and the SELECT by values leave such columns out,
    // which is why the expected statements change as columns are filled and emptied.
    bool HasValue(const std::string& key) const override {
        return key == keys_[0] ? HasDatabaseID() : !GetValue(key).empty();
    }
    // The id lives in the base class's field, not in the map, so SetDatabaseID and SetValue on the
    // first key change the same thing.
    std::string GetValue(const std::string& key) const override {
        if (key == keys_[0]) {
            return HasDatabaseID() ? std::to_string(_databaseID) : "";
        }
        // A lookup with find leaves the map unchanged, which a const method needs; operator[]
        // would insert the missing key.
        const auto it = values_.find(key);
        return it == values_.end() ? "" : it->second;
    }
    // Returns false for a column the record does not have. Filling from a query result relies on
    // this to stop at an unknown column.
    bool SetValue(const std::string& key, const std::string& value) override {
        if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
            return false;
        }
        if (key == keys_[0]) {
            // An empty text removes the id. Text that does not start with a number makes
            // std::stoull throw.
            _databaseID = value.empty() ? kNoDatabaseID : std::stoull(value);
        } else {
            values_[key] = value;
        }
        return true;
    }
    std::vector<std::string> GetKeys() const override { return keys_; }
    std::string GetTableName() const override { return table_; }
    // The caller owns the returned object, so the tests put it in a unique_ptr.
    TestRecord* Clone() const override { return new TestRecord(*this); }

  private:
    std::vector<std::string> keys_;
    std::string table_;
    std::map<std::string, std::string> values_;
};

void expectStatement(const SqlStatement& st, const std::string& text,
                     const std::vector<std::string>& values) {
    EXPECT_EQ(st.text, text);
    EXPECT_EQ(st.values, values);
}

}  // namespace

TEST(PersistableStatements, ShapesAndBoundValues) {
    TestRecord r;
    // The apostrophe reaches the value list undoubled, since bound values are not part of the SQL
    // text.
    r.SetValue("display_name", "o'neil");
    expectStatement(r.GetSqlINSERT(), "INSERT INTO T (display_name) VALUES ( ?);", {"o'neil"});
    r.SetValue("suite_id", "4");
    expectStatement(r.GetSqlINSERT(), "INSERT INTO T (display_name, suite_id) VALUES ( ?, ?);",
                    {"o'neil", "4"});
    // Emptying the column makes the difference visible below: UPDATE still writes suite_id, bound
    // to "", so that a stored value can be cleared, while INSERT would skip it.
    r.SetValue("suite_id", "");

    EXPECT_TRUE(r.GetSqlUPDATE().empty());  // no database id yet
    EXPECT_TRUE(r.GetSqlDELETE().empty());
    r.SetDatabaseID(7);
    expectStatement(r.GetSqlUPDATE(), "UPDATE T SET display_name=?, suite_id=? WHERE product_id=7;",
                    {"o'neil", ""});
    expectStatement(r.GetSqlDELETE(), "DELETE FROM T WHERE product_id=7;", {});
    // A select by id writes the number into the text and binds nothing. With false, the id becomes
    // one more bound condition beside the other non-empty columns, joined by AND or OR.
    expectStatement(r.GetSqlSELECT(true, ZTL::kQueryAnd), "SELECT * FROM T WHERE product_id=7;",
                    {});
    expectStatement(r.GetSqlSELECT(false, ZTL::kQueryAnd),
                    "SELECT * FROM T WHERE product_id=? AND display_name=?", {"7", "o'neil"});
    expectStatement(r.GetSqlSELECT(false, ZTL::kQueryOr),
                    "SELECT * FROM T WHERE product_id=? OR display_name=?", {"7", "o'neil"});
    // This form takes column names alone and returns just the text, so the caller binds one value
    // per name in the same order. An empty list gives a select without WHERE.
    EXPECT_EQ(r.GetSqlParamSELECT({"identifier", "version"}, ZTL::kQueryAnd),
              "SELECT * FROM T WHERE identifier = ?  AND version = ? ");
    EXPECT_EQ(r.GetSqlParamSELECT({"identifier", "version"}, ZTL::kQueryOr),
              "SELECT * FROM T WHERE identifier = ?  OR version = ? ");
    EXPECT_EQ(r.GetSqlParamSELECT({}, ZTL::kQueryOr), "SELECT * FROM T");
}

TEST(PersistableStatements, EmptyRecordsMakeNoInvalidStatements) {
    // With the id as its sole column there is nothing to insert or set, so both statements come
    // back empty. DELETE needs no more than the id and still works.
    TestRecord onlyId({"x_id"});
    EXPECT_TRUE(onlyId.GetSqlINSERT().empty());
    onlyId.SetDatabaseID(3);
    EXPECT_TRUE(onlyId.GetSqlUPDATE().empty());
    expectStatement(onlyId.GetSqlDELETE(), "DELETE FROM T WHERE x_id=3;", {});

    TestRecord blank;
    // No filled column means no WHERE clause, so this statement selects the whole table.
    expectStatement(blank.GetSqlSELECT(false, ZTL::kQueryAnd), "SELECT * FROM T", {});
    // By id without an id names the all-ones id, which matches no row.
    expectStatement(blank.GetSqlSELECT(true, ZTL::kQueryAnd),
                    "SELECT * FROM T WHERE product_id=18446744073709551615;", {});
}

TEST(PersistableStatements, HostileTextStaysAValue) {
    // The length 10 is passed for the text with a zero byte (3 + 1 + 6 characters), because
    // construction from a plain literal would stop at the zero. The "\xE9" entry is a lone byte
    // that is not valid UTF-8.
    const std::string hostile[] = {
        "x'); DROP TABLE T; --",
        "what? ?",
        std::string("nul\0inside", 10),
        "caf\xE9",
        "'' OR 1=1",
        "\"quoted\"",
    };
    for (const auto& text : hostile) {
        TestRecord r;
        r.SetValue("display_name", text);
        r.SetDatabaseID(9);
        const SqlStatement ins = r.GetSqlINSERT();
        EXPECT_EQ(ins.text, "INSERT INTO T (display_name) VALUES ( ?);");
        ASSERT_EQ(ins.values.size(), 1u);
        EXPECT_EQ(ins.values[0], text);
        const SqlStatement upd = r.GetSqlUPDATE();
        EXPECT_EQ(upd.text, "UPDATE T SET display_name=?, suite_id=? WHERE product_id=9;");
        EXPECT_EQ(upd.values[0], text);
        const SqlStatement sel = r.GetSqlSELECT(false, ZTL::kQueryAnd);
        EXPECT_EQ(sel.text, "SELECT * FROM T WHERE product_id=? AND display_name=?");
        // The id "9" takes the first place in the list because its column comes first, so the text
        // is the second value.
        EXPECT_EQ(sel.values[1], text);
    }
    // Escaping doubles each single quote, the SQL way to write one inside a quoted literal.
    EXPECT_EQ(Persistable::GetEscapedString("o'ne'il"), "o''ne''il");
}

TEST(PersistableFill, FromQueryResults) {
    TestRecord r;
    QueryResults results;
    EXPECT_FALSE(r.SetFromSqlResults(results, 0));  // no rows
    results.columns = {"product_id", "display_name"};
    // The middle row has one cell for two columns and must be refused. Row indexes run from 0 to
    // 2, so 3 is past the end.
    results.rows = {{"5", "first"}, {"6"}, {"7", "x"}};
    EXPECT_TRUE(r.SetFromSqlResults(results, 0));
    EXPECT_EQ(r.GetDatabaseID(), 5u);
    EXPECT_EQ(r.GetValue("display_name"), "first");
    EXPECT_FALSE(r.SetFromSqlResults(results, 1));  // irregular row
    EXPECT_FALSE(r.SetFromSqlResults(results, 3));

    // Columns are applied from left to right without rollback: "display_name" is stored, "unknown"
    // fails, and "suite_id" is not reached.
    QueryResults foreign;
    foreign.columns = {"display_name", "unknown", "suite_id"};
    foreign.rows = {{"second", "?", "8"}};
    EXPECT_FALSE(r.SetFromSqlResults(foreign, 0));
    EXPECT_EQ(r.GetValue("display_name"), "second");  // set before the failing column
    EXPECT_EQ(r.GetValue("suite_id"), "");

    // A row with no columns succeeds, as there is nothing that could fail; it is the missing row
    // in the first check that returns false.
    QueryResults none;
    none.rows = {{}};
    EXPECT_TRUE(r.SetFromSqlResults(none, 0));
}

TEST(PersistableCopy, AssignAcrossTablesIsRefused) {
    TestRecord a;
    a.SetValue("display_name", "name");
    a.SetDatabaseID(1);
    TestRecord b;
    b.SetDatabaseID(2);
    b.Assign(a);
    EXPECT_EQ(b.GetValue("display_name"), "name");
    // This record differs from the source in both its table name and its column list, and the
    // mismatch is raised as an exception, not as a return value.
    TestRecord other({"product_id", "display_name"}, "Other");
    EXPECT_THROW(other.Assign(a), PersistableTypeMismatchException);
    EXPECT_STREQ(PersistableTypeMismatchException().what(), "Persistable type mismatch");
    std::unique_ptr<Persistable> clone(a.Clone());
    EXPECT_EQ(clone->GetValue("display_name"), "name");
    EXPECT_EQ(clone->GetDatabaseID(), 1u);
}

TEST(UserAccountRow, FreshAccountStatements) {
    UserAccount acct;
    const SqlStatement ins = acct.GetSqlINSERT();
    EXPECT_EQ(ins.text,
              "INSERT INTO ZTL_UserAccount (useracct_email, useracct_cid, useracct_machineUSER, "
              "useracct_fullname, useracct_companyname, useracct_server, useracct_servertoken, "
              "useracct_servertokexp, useracct_lastserversync_datetime, useracct_refreshtoken, "
              "useracct_agreements_accepted_at, useracct_is_legacy_subscriber, zt_email, zt_cid, "
              "zt_fullname, zt_servertoken, zt_servertokexp, zt_server, "
              "zt_lastserversync_datetime, zt_refreshtoken) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    // There are 20 values for the 21 columns because the id is left out. UserAccount's INSERT
    // binds empty columns too, and position 11 is the legacy subscriber flag, which starts as "0".
    std::vector<std::string> expected(20, "");
    expected[11] = "0";
    EXPECT_EQ(ins.values, expected);

    acct.SetValue(UserAccount::kEmailKey, "a@b.c");
    // The flag's "0" is a non-empty text, so it takes part in the conditions even when the caller
    // set just the email.
    expectStatement(acct.GetSqlSELECT(false, ZTL::kQueryAnd),
                    "SELECT * FROM ZTL_UserAccount WHERE useracct_email=? AND "
                    "useracct_is_legacy_subscriber=?",
                    {"a@b.c", "0"});
    acct.SetDatabaseID(4);
    expectStatement(acct.GetSqlSELECT(false, ZTL::kQueryAnd),
                    "SELECT * FROM ZTL_UserAccount WHERE useracct_id=? AND useracct_email=? AND "
                    "useracct_is_legacy_subscriber=?",
                    {"4", "a@b.c", "0"});
}

TEST(UserAccountRow, ColumnAccess) {
    UserAccount acct;
    EXPECT_EQ(acct.GetKeys().size(), 21u);
    // Without an id the column reads "-1" though HasValue says there is none, so test for presence
    // with HasValue or HasDatabaseID, not with an empty text.
    EXPECT_EQ(acct.GetValue("useracct_id"), "-1");
    EXPECT_FALSE(acct.HasValue("useracct_id"));
    // The column text holds just the low 32 bits of the id, so 2^32 + 5 reads as "5".
    acct.SetDatabaseID((uint64_t(1) << 32) + 5);
    EXPECT_EQ(acct.GetValue("useracct_id"), "5");
    // Text that gives no usable id clears the id left by the row before. SetValue still returns
    // true, since its result tells whether the column is known, not whether the text was a number.
    struct Case {
        const char* text;
        bool hasId;
        uint64_t id;
    } ids[] = {{"12", true, 12}, {"-1", false, 0}, {"abc", false, 0}, {"", false, 0}};
    for (const auto& c : ids) {
        EXPECT_TRUE(acct.SetValue("useracct_id", c.text));
        EXPECT_EQ(acct.HasDatabaseID(), c.hasId) << c.text;
        if (c.hasId) {
            EXPECT_EQ(acct.GetDatabaseID(), c.id);
        }
    }
    // Setting the flag through its column stores the text as given; the conversion to "0" or "1"
    // belongs to SetFromKeyValueMap, tested further down.
    EXPECT_TRUE(acct.SetValue(UserAccount::kUserIsLegacySubscriber, "yes"));
    EXPECT_EQ(acct.GetValue(UserAccount::kUserIsLegacySubscriber), "yes");
    EXPECT_FALSE(acct.SetValue("parent", "x"));
    EXPECT_EQ(acct.GetValue("parent"), "");
    // Columns with the "zt_" prefix are stored in the nested tarnby record.
    EXPECT_TRUE(acct.SetValue(UserAccount::kUser_zt_refreshtoken, "r"));
    EXPECT_EQ(acct.tarnby.refreshToken, "r");
}

TEST(UserAccountRow, CopiesAndEquality) {
    UserAccount a;
    a.SetDatabaseID(3);
    a.email = "a@b.c";
    a.refreshToken = "r1";
    a.cid = "c1";
    UserAccount b;
    b.SetDatabaseID(9);
    // The cast picks the overload for a base record, which copies the account values and leaves
    // the id at 9. Assigning one UserAccount to another, as below, takes the id along.
    b.Assign(static_cast<const ZTL::UserAcctBase&>(a));
    EXPECT_EQ(b.GetDatabaseID(), 9u);  // a base record's values only
    EXPECT_EQ(b.email, "a@b.c");
    UserAccount c;
    c = a;
    EXPECT_EQ(c.GetDatabaseID(), 3u);
    std::unique_ptr<UserAccount> clone(a.Clone());
    EXPECT_EQ(clone->GetDatabaseID(), 3u);
    EXPECT_EQ(clone->cid, "c1");

    // A different refresh token, cid or database id does not make two accounts unequal, but a
    // different last sync time does.
    b.refreshToken = "other";
    b.cid = "other";
    EXPECT_TRUE(a.IsEqualIgnoringDatabaseID(b));
    b.lastServerSync = "2023-01-01";
    EXPECT_FALSE(a.IsEqualIgnoringDatabaseID(b));

    // Through the base interface the assignment keeps the id of the account.
    ZTL::UserAcctBase& asBase = b;
    // Empty fields are copied as well: the sync time set on b above is overwritten with a's empty
    // one.
    asBase = static_cast<const ZTL::UserAcctBase&>(a);
    EXPECT_EQ(b.GetDatabaseID(), 9u);
    EXPECT_EQ(b.lastServerSync, "");
}

TEST(UserAccountValues, FromMapsAndJson) {
    ZTL::UserAcctBase acct;
    EXPECT_FALSE(acct.SetFromKeyValueMap({}));
    // The id column and unknown names do not count as account values, so a map with nothing else
    // reports that nothing was set.
    EXPECT_FALSE(acct.SetFromKeyValueMap({{"useracct_id", "4"}, {"other", "x"}}));
    // The flag text is read as a number, and one above zero becomes "1". Text such as "yes" is no
    // number and becomes "0".
    struct Case {
        const char* text;
        const char* stored;
    } flags[] = {{"yes", "0"}, {"2", "1"}, {"1", "1"}, {"0", "0"}, {"-4", "0"}};
    for (const auto& c : flags) {
        EXPECT_TRUE(acct.SetFromKeyValueMap({{"useracct_is_legacy_subscriber", c.text}}));
        EXPECT_EQ(acct.legacySubscriber, c.stored) << c.text;
    }
    // A JSON number is turned into text, so 7 is stored as "7", while null and an array leave an
    // empty text.
    EXPECT_TRUE(acct.SetFromJson(
        R"({"useracct_cid": 7, "useracct_email": "e@x", "zt_server": null, "zt_cid": [1]})"));
    EXPECT_EQ(acct.cid, "7");
    EXPECT_EQ(acct.email, "e@x");
    EXPECT_EQ(acct.tarnby.server, "");
    EXPECT_EQ(acct.tarnby.cid, "");
    EXPECT_FALSE(acct.SetFromJson("not json"));
    EXPECT_EQ(acct.email, "e@x");  // never cleared
    // Malformed JSON returns false and keeps the fields, but well-formed JSON that is not an
    // object throws, so a caller has to handle both.
    EXPECT_THROW(acct.SetFromJson("[1]"), std::runtime_error);
}

TEST(UserAccountValues, AuthenticationAndTokens) {
    // A server token is required in every case. A refresh token then makes the expiry irrelevant;
    // without one, the expiry must be a readable date in the future. The years 2999 and 2000 keep
    // the outcome independent of the current date.
    struct Case {
        const char* token;
        const char* refresh;
        const char* expiry;
        bool valid;
    } cases[] = {
        {"", "r", "2999-01-01T00:00:00Z", false},
        {"t", "r", "", true},
        {"t", "", "", false},
        {"t", "", "2999-01-01T00:00:00Z", true},
        {"t", "", "2000-01-01T00:00:00Z", false},
        {"t", "", "not a date", false},
    };
    for (const auto& c : cases) {
        ZTL::UserAcctBase acct;
        acct.serverToken = c.token;
        acct.refreshToken = c.refresh;
        acct.serverTokenExpiration = c.expiry;
        EXPECT_EQ(acct.HasValidAuthentication(), c.valid)
            << c.token << "/" << c.refresh << "/" << c.expiry;
    }
    ZTL::UserAcctBase acct;
    acct.serverToken = "t";
    acct.refreshToken = "r";
    acct.serverTokenExpiration = "exp";
    acct.tarnby.serverToken = "zt";
    acct.tarnby.refreshToken = "zr";
    acct.tarnby.serverTokenExpiration = "zexp";
    EXPECT_TRUE(acct.HasValidTarnbyAccount());
    acct.StripSessionTokens();
    // The four tokens are joined so that one comparison proves all of them empty. The expiry texts
    // survive, so an expiry alone says nothing about a session.
    EXPECT_EQ(
        acct.serverToken + acct.refreshToken + acct.tarnby.serverToken + acct.tarnby.refreshToken,
        "");
    EXPECT_EQ(acct.serverTokenExpiration, "exp");
    EXPECT_EQ(acct.tarnby.serverTokenExpiration, "zexp");
    EXPECT_FALSE(acct.HasValidTarnbyAccount());
    acct.server = "prod.veltro.id";
    EXPECT_TRUE(acct.IsVeltroBasedAccount());
    acct.server = "Veltro";
    EXPECT_FALSE(acct.IsVeltroBasedAccount());
}
