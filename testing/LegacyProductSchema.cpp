/*
 * Builds SQL text that creates the product tables in the shape an older release left them. The
 * text is layered: a base script of CREATE TABLE statements, then two scripts of additions, and
 * one function joins the layers a version needs in that order. Nothing is run here and no rows are
 * inserted. Each script holds many statements ended by semicolons, so the caller has to execute
 * the result as a whole script and not prepare it as a single statement.
 */
#include "testing/LegacyProductSchema.h"

namespace ZT {
namespace test {

namespace {

// The product database as the first released schema made it ("1.0.0").
const char* const kShape100 =
    "CREATE TABLE ZTL_System (system_id INTEGER PRIMARY KEY, instance_uuid VARCHAR, "
    "machine_uuid VARCHAR NOT NULL, network_identifier VARCHAR NOT NULL, "
    "hardware_identifier VARCHAR NOT NULL, creation_datetime VARCHAR, creator_version VARCHAR, "
    "updated_version VARCHAR, schema_version VARCHAR, platform_os VARCHAR, is_backup INTEGER, "
    "backup_datetime VARCHAR);"
    "CREATE TABLE ZTL_UserAccount (useracct_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "useracct_email VARCHAR NOT NULL, useracct_cid VARCHAR NOT NULL, "
    "useracct_machineUSER VARCHAR NOT NULL, useracct_fullname VARCHAR, "
    "useracct_companyname VARCHAR, useracct_servertoken VARCHAR, useracct_servertokexp VARCHAR, "
    "useracct_server VARCHAR, useracct_lastserversync_datetime VARCHAR);"
    "CREATE TABLE ZTL_Product (product_id INTEGER PRIMARY KEY, product_type INTEGER NOT NULL, "
    "identifier VARCHAR NOT NULL, version VARCHAR NOT NULL, version_maj INTEGER NOT NULL, "
    "version_min INTEGER NOT NULL, product_url VARCHAR, display_name VARCHAR NOT NULL, "
    "install_state INTEGER, installed_datetime VARCHAR, legacy_product_id INTEGER, "
    "buildstamp VARCHAR);"
    "CREATE TABLE ZTL_ProductSuite (suite_id INTEGER REFERENCES ZTL_Product(product_id), "
    "product_id INTEGER REFERENCES ZTL_Product(product_id));"
    "CREATE TABLE ZTL_Subproducts (parent_id INTEGER REFERENCES ZTL_Product(product_id), "
    "subproduct_id INTEGER REFERENCES ZTL_Product(product_id));"
    "CREATE TABLE ZTL_ProductFile (productfile_id INTEGER PRIMARY KEY, filepath VARCHAR NOT NULL, "
    "product_id INTEGER NOT NULL REFERENCES ZTL_Product(product_id));"
    "CREATE TABLE ZTL_ClientSession (session_id INTEGER PRIMARY KEY, "
    "session_cookie VARCHAR NOT NULL, session_datetime VARCHAR NOT NULL, username VARCHAR, "
    "appname VARCHAR, appversion VARCHAR, client_pid INTEGER NOT NULL, "
    "useracct_id INTEGER REFERENCES ZTL_UserAccount(useracct_id), analytics_uuid VARCHAR);";

// What releases up to "1.0.5" added to it.
const char* const kShape105Additions =
    "ALTER TABLE ZTL_Product ADD update_available_flag INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE ZTL_Product ADD update_mf_uuid VARCHAR;"
    "ALTER TABLE ZTL_Product ADD update_mf_version VARCHAR;"
    "ALTER TABLE ZTL_Product ADD upgrade_available_flag INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE ZTL_Product ADD upgrade_mf_uuid VARCHAR;"
    "ALTER TABLE ZTL_Product ADD product_visibility INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE ZTL_Product ADD category_name VARCHAR;"
    "ALTER TABLE ZTL_Product ADD supported_hosts VARCHAR;"
    "ALTER TABLE ZTL_Product ADD installed_hosts VARCHAR;"
    "ALTER TABLE ZTL_Product ADD suite_identifier VARCHAR;"
    "ALTER TABLE ZTL_Product ADD suite_display_name VARCHAR;"
    "ALTER TABLE ZTL_Product ADD suite_version VARCHAR;"
    "ALTER TABLE ZTL_Product ADD minimum_suite_version VARCHAR;"
    "ALTER TABLE ZTL_UserAccount ADD useracct_refreshtoken VARCHAR;";

// And up to "1.0.9".
const char* const kShape109Additions =
    "CREATE TABLE ZTL_Properties (key_ VARCHAR, value_ VARCHAR, PRIMARY KEY (key_, value_));"
    "CREATE UNIQUE INDEX idx_kvp_key ON ZTL_Properties (key_);"
    "ALTER TABLE ZTL_Product ADD upgrade_mf_version VARCHAR;"
    "CREATE TABLE ReleaseNotes (product_identifier VARCHAR NOT NULL, "
    "product_version VARCHAR NOT NULL, release_notes_json VARCHAR NOT NULL, "
    "CONSTRAINT PK_PAIR PRIMARY KEY (product_identifier, product_version));";

}  // namespace

// Versions are matched as exact text, with no ordering between them: "1.0.4" or "1.0.10" meets
// neither test and gets the base tables alone.
std::string LegacyProductSchemaSql(const std::string& version) {
    std::string sql = kShape100;
    // "1.0.9" is listed here as well because a layer holds only what it adds. Without that its
    // script would lack the 13 columns added to ZTL_Product and the one added to ZTL_UserAccount.
    if (version == "1.0.5" || version == "1.0.9") {
        // These statements alter tables of the base script, so they have to follow it. The NOT
        // NULL columns carry DEFAULT 0, which SQLite demands when such a column is added to a
        // table.
        sql += kShape105Additions;
    }
    if (version == "1.0.9") {
        // The primary key of ZTL_Properties covers key and value together and would accept one key
        // with two values; the unique index on key_ is what limits a key to one row.
        sql += kShape109Additions;
    }
    return sql;
}

}  // namespace test
}  // namespace ZT
