/*
 * Checks the record for the system table: its columns and their defaults, how text becomes a field
 * and is read back, and which columns copies and the generated insert carry.
 */
#include <gtest/gtest.h>

#include <memory>

#include "service/database/SystemData.h"

using ZTL::SystemData;

TEST(SystemDataRow, KeysAndValues) {
    SystemData data;
    EXPECT_EQ(data.GetTableName(), "ZTL_System");
    EXPECT_EQ(data.GetKeys(),
              (std::vector<std::string>{
                  "system_id", "instance_uuid", "machine_uuid", "network_identifier",
                  "hardware_identifier", "creation_datetime", "creator_version", "updated_version",
                  "schema_version", "platform_os", "is_backup", "backup_datetime"}));
    EXPECT_EQ(data.GetValue("system_id"), "-1");
    EXPECT_EQ(data.GetValue("is_backup"), "0");
    // Unlike platform_os, these two count as having a value in a new row, although the id still
    // reads -1.
    EXPECT_TRUE(data.HasValue("system_id"));
    EXPECT_TRUE(data.HasValue("is_backup"));
    EXPECT_FALSE(data.HasValue("platform_os"));

    struct Case {
        const char* key;
        const char* value;
        bool accepted;
        const char* reads;
    } cases[] = {
        {"system_id", "12", true, "12"},
        {"system_id", "x", true, "-1"},
        {"system_id", "-3", true, "-1"},
        {"is_backup", "1", true, "1"},
        {"is_backup", "true", true, "1"},
        {"is_backup", "maybe", true, "0"},
        {"platform_os", "linux", true, "linux"},
        {"schema_version", "2022.6.7", true, "2022.6.7"},
        {"unknown", "v", false, ""},
    };
    // Being accepted does not mean that the text was usable: x and -3 both return true as an id
    // and read back as -1. An unknown key, in contrast, returns false.
    for (const auto& c : cases) {
        SystemData d;
        EXPECT_EQ(d.SetValue(c.key, c.value), c.accepted) << c.key << "=" << c.value;
        EXPECT_EQ(d.GetValue(c.key), c.reads) << c.key << "=" << c.value;
    }
    SystemData d;
    d.SetValue("system_id", "12");
    EXPECT_TRUE(d.HasDatabaseID());
}

TEST(SystemDataRow, CopiesCarryEveryField) {
    SystemData data;
    for (const auto& key : data.GetKeys()) {
        // The id and the flag are parsed, so made-up text would read back as their defaults and
        // prove nothing. They get 7 and 1, which differ from those defaults.
        data.SetValue(key, key == "system_id" ? "7" : key == "is_backup" ? "1" : key + "-value");
    }
    std::unique_ptr<SystemData> clone(data.Clone());
    SystemData assigned;
    assigned = data;
    for (const SystemData* copy : {clone.get(), &assigned}) {
        for (const auto& key : data.GetKeys()) {
            EXPECT_EQ(copy->GetValue(key), data.GetValue(key)) << key;
        }
    }
    // The generic insert leaves the id column out so that the database assigns it.
    const auto insert = data.GetSqlINSERT();
    EXPECT_EQ(insert.text.find("system_id"), std::string::npos);
    // Twelve columns less the id leave eleven values.
    EXPECT_EQ(insert.values.size(), 11u);
}
