/*
 * Checks how account rows are turned into JSON: the web form of SerializableUserAcct, the service
 * form of TesselUserAccount and the flat text of GetJson. Rows are filled by column key,
 * converted, and then compared by member names and string values. The two helpers read names in
 * the object's own order, so a test can check that order or sort it away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "foundation/json/picojson.h"
#include "model/SerializableUserAcct.h"
#include "model/TesselUserAccount.h"
#include "model/UserAccount.h"

using ZT::SerializableUserAcct;

namespace {

// Keeps the order of iteration and any repeated names, so comparing the result checks order and
// count as well as presence.
std::vector<std::string> memberNames(const json::Object& o) {
    std::vector<std::string> names;
    for (const auto& m : o) {
        names.push_back(m.name);
    }
    return names;
}

// The cast is unchecked, so the member must be a json::String.
std::string stringMember(const json::Object& o, const std::string& name) {
    return static_cast<const json::String&>(o[name]).Value();
}

}  // namespace

TEST(AccountJson, FreshRecordHasOnlyTheSubscriberFlag) {
    SerializableUserAcct acct;
    json::Object o;
    EXPECT_TRUE(acct.populateJsonObject(o));
    // Unset fields are left out, but the flag is written even when nothing set it, as "0".
    EXPECT_EQ(memberNames(o), (std::vector<std::string>{"useracct_is_legacy_subscriber"}));
    EXPECT_EQ(stringMember(o, "useracct_is_legacy_subscriber"), "0");
}

TEST(AccountJson, MemberOrderAndFlag) {
    // The values are set in another order than the one expected below, so the member order must
    // come from the record and not from the calls.
    ZTL::UserAccount row;
    row.SetValue("useracct_email", "e@x");
    row.SetValue("useracct_refreshtoken", "r");
    row.SetValue("useracct_server", "s");
    row.SetValue("useracct_is_legacy_subscriber", "yes");
    row.SetValue("zt_refreshtoken", "zr");
    row.SetValue("useracct_agreements_accepted_at", "2023-01-01T00:00:00.000Z");
    SerializableUserAcct acct(row);
    json::Object o;
    // A member already in the target must be overwritten in place; the expected names hold the
    // email once.
    o["useracct_email"] = json::String("old");
    ASSERT_TRUE(acct.populateJsonObject(o));
    EXPECT_EQ(memberNames(o),
              (std::vector<std::string>{"useracct_email", "useracct_server",
                                        "useracct_refreshtoken", "useracct_is_legacy_subscriber",
                                        "useracct_agreements_accepted_at", "zt_refreshtoken"}));
    EXPECT_EQ(stringMember(o, "useracct_email"), "e@x");
    // The flag comes out as "0" or "1" whatever the stored text: "yes" gives "0" here, and "2"
    // gives "1" below.
    EXPECT_EQ(stringMember(o, "useracct_is_legacy_subscriber"), "0");

    acct.legacySubscriber = "2";
    json::Object again;
    acct.populateJsonObject(again);
    EXPECT_EQ(stringMember(again, "useracct_is_legacy_subscriber"), "1");
    EXPECT_FALSE(acct.toJson().empty());
}

TEST(AccountJson, PersistableJsonIsFlatStrings) {
    ZTL::UserAccount row;
    row.SetDatabaseID(7);
    row.SetValue("useracct_fullname", "O'Neil \"Q\" a/b");
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, row.GetJson()), "");
    const auto& obj = v.get<picojson::object>();
    // Just the id and the full name were set, yet all 21 members are there: this form keeps empty
    // fields, unlike the web form.
    EXPECT_EQ(obj.size(), 21u);
    // The numeric database id is written as a string like the other members.
    EXPECT_EQ(obj.at("useracct_id").get<std::string>(), "7");
    EXPECT_EQ(obj.at("useracct_fullname").get<std::string>(), "O'Neil \"Q\" a/b");
    // Looks at the raw text, since parsing turns the escaped slash back into a plain one and would
    // hide the difference.
    EXPECT_NE(row.GetJson().find("a\\/b"), std::string::npos);
}

// The account keys are listed once, with their fields, in the table's column order; both JSON
// forms, each in the order of its own, must name every one of them once and read the right field.
TEST(AccountJson, EveryAccountKeyInBothJsonForms) {
    ZTL::UserAccount row;
    std::vector<std::string> accountKeys = row.GetKeys();
    ASSERT_FALSE(accountKeys.empty());
    EXPECT_EQ(accountKeys.front(), "useracct_id");
    // The id comes first in the key list but is not part of the two forms compared below, so it is
    // taken out, leaving 20 keys.
    accountKeys.erase(accountKeys.begin());
    ASSERT_EQ(accountKeys.size(), 20u);
    // A set drops duplicates, so equal sizes prove that no key is listed twice.
    ASSERT_EQ(std::set<std::string>(accountKeys.begin(), accountKeys.end()).size(),
              accountKeys.size());
    // Each key gets a value containing its own name, so a form that reads the wrong field shows
    // up. The flag can only come out as "0" or "1" and gets "1", which differs from its default.
    const auto valueOf = [](const std::string& key) {
        return key == "useracct_is_legacy_subscriber" ? std::string("1") : "v-" + key;
    };
    for (const std::string& key : accountKeys) {
        ASSERT_TRUE(row.SetValue(key, valueOf(key))) << key;
        EXPECT_EQ(row.GetValue(key), valueOf(key)) << key;
    }

    json::Object web;
    ASSERT_TRUE(SerializableUserAcct(row).populateJsonObject(web));
    json::Object service;
    ASSERT_TRUE(ZT::TesselUserAccount(row).populateJsonObject(service));
    std::vector<std::string> sorted = accountKeys;
    std::sort(sorted.begin(), sorted.end());
    for (const json::Object* form : {&web, &service}) {
        std::vector<std::string> names = memberNames(*form);
        std::sort(names.begin(), names.end());
        // Comparing sorted lists ignores each form's order but still fails on a missing, extra or
        // repeated name.
        EXPECT_EQ(names, sorted);
        for (const std::string& key : accountKeys) {
            EXPECT_EQ(stringMember(*form, key), valueOf(key)) << key;
        }
    }
}
