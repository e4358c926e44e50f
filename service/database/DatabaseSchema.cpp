/*
 * Holds the SQL that creates the product tables and joins it into the one script for a new
 * database. The base tables stay private here, while the four later pieces are shared with the
 * upgrade steps, so new and upgraded files get those tables from the same text. A column that a
 * step adds to a base table must therefore stand in the base text too. The script inserts no rows,
 * so it records no schema version by itself.
 */
#include "service/database/DatabaseSchema.h"

#include "service/database/Database.h"

namespace ZTL {

namespace {

// The whole product schema, run at once on a new file. The index statements have no
// "IF NOT EXISTS": a second run fails there, after the table statements changed nothing.
// The tables that came before the versioned upgrades.
const char* const kBaseTablesSql =
    "CREATE TABLE IF NOT EXISTS ZTL_System ("
    "system_id INTEGER PRIMARY KEY, "
    "instance_uuid VARCHAR, "
    "machine_uuid VARCHAR NOT NULL, "
    "network_identifier VARCHAR NOT NULL, "
    "hardware_identifier VARCHAR NOT NULL, "
    "creation_datetime VARCHAR, "
    "creator_version VARCHAR, "
    "updated_version VARCHAR, "
    "schema_version VARCHAR, "
    "platform_os VARCHAR, "
    "is_backup INTEGER, "
    "backup_datetime VARCHAR);"

    "CREATE TABLE IF NOT EXISTS ZTL_UserAccount ("
    "useracct_id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "useracct_email VARCHAR NOT NULL, "
    "useracct_cid VARCHAR NOT NULL, "
    "useracct_machineUSER VARCHAR NOT NULL, "
    "useracct_fullname VARCHAR, "
    "useracct_companyname VARCHAR, "
    "useracct_servertoken VARCHAR, "
    "useracct_servertokexp VARCHAR, "
    "useracct_server VARCHAR, "
    "useracct_lastserversync_datetime VARCHAR, "
    "useracct_refreshtoken VARCHAR, "
    "useracct_agreements_accepted_at VARCHAR, "
    "useracct_is_legacy_subscriber VARCHAR, "
    "zt_email VARCHAR, "
    "zt_cid VARCHAR, "
    "zt_fullname VARCHAR, "
    "zt_servertoken VARCHAR, "
    "zt_servertokexp VARCHAR, "
    "zt_server VARCHAR, "
    "zt_lastserversync_datetime VARCHAR, "
    "zt_refreshtoken VARCHAR);"

    "CREATE TABLE IF NOT EXISTS ZTL_Product ("
    "product_id INTEGER PRIMARY KEY, "
    "product_type INTEGER NOT NULL, "
    "identifier VARCHAR NOT NULL, "
    "version VARCHAR NOT NULL, "
    "version_maj INTEGER NOT NULL, "
    "version_min INTEGER NOT NULL, "
    "product_url VARCHAR, "
    "buy_url VARCHAR, "
    "display_name VARCHAR NOT NULL, "
    "product_visibility INTEGER NOT NULL DEFAULT 0, "
    "category_name VARCHAR, "
    "suite_identifier VARCHAR, "
    "suite_display_name VARCHAR, "
    "suite_version VARCHAR, "
    "minimum_suite_version VARCHAR, "
    "install_state INTEGER, "
    "installed_datetime VARCHAR, "
    "installed_hosts VARCHAR, "
    "supported_hosts VARCHAR, "
    "legacy_product_id INTEGER, "
    "buildstamp VARCHAR, "
    "upgrade_available_flag INTEGER NOT NULL DEFAULT 0, "
    "upgrade_mf_uuid VARCHAR, "
    "upgrade_mf_version VARCHAR, "
    "update_available_flag INTEGER NOT NULL DEFAULT 0, "
    "update_mf_uuid VARCHAR, "
    "update_mf_version VARCHAR);"

    "CREATE TABLE IF NOT EXISTS ZTL_ProductSuite ("
    "suite_id INTEGER REFERENCES ZTL_Product(product_id), "
    "product_id INTEGER REFERENCES ZTL_Product(product_id));"

    "CREATE TABLE IF NOT EXISTS ZTL_Subproducts ("
    "parent_id INTEGER REFERENCES ZTL_Product(product_id), "
    "subproduct_id INTEGER REFERENCES ZTL_Product(product_id));"

    "CREATE TABLE IF NOT EXISTS ZTL_ProductFile ("
    "productfile_id INTEGER PRIMARY KEY, "
    "filepath VARCHAR NOT NULL, "
    "product_id INTEGER NOT NULL REFERENCES ZTL_Product(product_id));"

    "CREATE TABLE IF NOT EXISTS ZTL_ClientSession ("
    "session_id INTEGER PRIMARY KEY, "
    "session_cookie VARCHAR NOT NULL, "
    "session_datetime VARCHAR NOT NULL, "
    "username VARCHAR, "
    "appname VARCHAR, "
    "appversion VARCHAR, "
    "client_pid INTEGER NOT NULL, "
    "useracct_id INTEGER REFERENCES ZTL_UserAccount(useracct_id), "
    "analytics_uuid VARCHAR);";

}  // namespace

// Tables that the upgrade steps also create on older files.
const char* const kPropertiesTableSql =
    "CREATE TABLE IF NOT EXISTS ZTL_Properties ("
    "key_ VARCHAR, "
    "value_ VARCHAR, "
    "PRIMARY KEY (key_, value_));"
    "CREATE UNIQUE INDEX idx_kvp_key ON ZTL_Properties (key_);";
// No index statement follows, so running this again on a file that has the table changes nothing.
// The key is not tied to ZTL_Properties by a reference: SQLite will not remove an owner row
// together with its property. This constant, like the other shared pieces, is visible to the
// upgrade steps only through its extern declaration in the header; a const pointer is otherwise
// local to its source file.
const char* const kPropertyOwnersTableSql =
    "CREATE TABLE IF NOT EXISTS ZTL_PropertyOwners ("
    "key_ VARCHAR PRIMARY KEY, "
    "owner_uid INTEGER NOT NULL);";
// The pair is the key: one product may have notes for many versions, but a second plain INSERT for
// the same product and version fails.
const char* const kReleaseNotesTableSql =
    "CREATE TABLE IF NOT EXISTS ReleaseNotes ("
    "product_identifier VARCHAR NOT NULL, "
    "product_version VARCHAR NOT NULL, "
    "release_notes_json VARCHAR NOT NULL, "
    "CONSTRAINT PK_PAIR PRIMARY KEY (product_identifier, product_version));";
// The cascade works only on a connection where SQLite's foreign_keys setting is on. The index
// leads with useracct_id, so it serves look-ups by account, or by account and type, but not by
// type alone. Its CREATE INDEX fails where the index exists, so this text must run only once per
// file.
const char* const kUserAgreementsTableSql =
    "CREATE TABLE IF NOT EXISTS UserAgreements ("
    "id INTEGER PRIMARY KEY, "
    "useracct_id INTEGER DEFAULT 0 REFERENCES ZTL_UserAccount(useracct_id) ON DELETE CASCADE, "
    "agreement_id VARCHAR, "
    "accepted INTEGER DEFAULT 0, "
    "responded_at INTEGER DEFAULT 0, "
    "is_required INTEGER DEFAULT 0, "
    "agreement_type VARCHAR, "
    "valid_from INTEGER DEFAULT 0, "
    "valid_until INTEGER DEFAULT 0, "
    "agreement_url VARCHAR);"
    "CREATE INDEX idx_agreement_type ON UserAgreements (useracct_id, agreement_type);";

const std::string& Database::CurrentSchemaVersion() {
    // Allocated once and never freed, so the returned reference stays valid even while other
    // static objects are destroyed at exit. The language makes the first call thread-safe.
    static const std::string* const version = new std::string(kCurrentSchemaVersion);
    return *version;
}

std::string Database::GetCreateTablesSql() const {
    // The leading std::string is needed because two plain pointers cannot be added. Each piece
    // ends with a semicolon, so the joined text remains a list of whole statements. A new piece
    // belongs both here, for new files, and in an upgrade step, for older ones.
    return std::string(kBaseTablesSql) + kPropertiesTableSql + kReleaseNotesTableSql +
           kUserAgreementsTableSql + kPropertyOwnersTableSql;
}

}  // namespace ZTL
