#pragma once

#include "service/database/DatabaseUpgradeData.h"

namespace ZTL {

class Database;
class SystemData;

// Brings a product database of an older schema to the current one, and corrects catalogue data
// at every start-up.
//
// The upgrade is a chain of steps keyed by schema version, run inside one transaction together
// with the write of the new version into the system row: either all of it stays or none. A column
// that a step adds and the file already has counts as added. Results are SQLite result codes.
class DatabaseUpdater {
  public:
    // The catalogue data of the name steps and of the health checkup (none by default).
    explicit DatabaseUpdater(DatabaseUpgradeData data = DatabaseUpgradeData());

    // True when the current schema version is newer than the row's.
    static bool NeedsUpdate(const SystemData& system);
    // Runs every step the stored version asks for, then stores the current version; on success
    // the row (in memory) carries it too. A failure rolls everything back and returns its code.
    int Update(Database& database, SystemData& system) const;
    // The idempotent data corrections, outside a transaction; stops at the first failing one.
    int RunHealthCheckup(Database& database) const;

  private:
    DatabaseUpgradeData _data;
};

}  // namespace ZTL
