#pragma once

namespace ZTL {

// Pieces of the product schema that the upgrade steps create on files older than them, each
// with its index.
extern const char* const kPropertiesTableSql;
// Who created each property (a key without a row here is root's).
extern const char* const kPropertyOwnersTableSql;
extern const char* const kReleaseNotesTableSql;
extern const char* const kUserAgreementsTableSql;

}  // namespace ZTL
