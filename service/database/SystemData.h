/*
 * Declares a record whose columns can be reached as text by key, as the database layer does, or
 * directly as public fields. Both ways work on the same members, so a change through one shows in
 * the other.
 */
#pragma once

#include <string>
#include <vector>

#include "model/Persistable.h"

namespace ZTL {

// The single row of "ZTL_System": who created the database file, on which machine, with which
// program and schema version, and whether the file is a backup.
class SystemData : public Persistable {
  public:
    static const char* const kTableName;
    static const char* const kSystemIdKey;
    static const char* const kInstanceUuidKey;
    static const char* const kMachineUuidKey;
    static const char* const kNetworkIdentifierKey;
    static const char* const kHardwareIdentifierKey;
    static const char* const kCreationDateTimeKey;
    static const char* const kCreatorVersionKey;
    static const char* const kUpdatedVersionKey;
    static const char* const kSchemaVersionKey;
    static const char* const kPlatformOsKey;
    static const char* const kIsBackupKey;
    static const char* const kBackupDateTimeKey;

    SystemData() = default;
    // The base is built fresh and Assign then brings over the id and the fields. Declaring this
    // copy also means there is no implicit move, so moving a record copies its texts.
    SystemData(const SystemData& other) : Persistable() { Assign(other); }
    ~SystemData() override = default;

    bool HasValue(const std::string& key) const override;
    std::string GetValue(const std::string& key) const override;
    bool SetValue(const std::string& key, const std::string& value) override;
    std::vector<std::string> GetKeys() const override;
    std::string GetTableName() const override;
    SystemData* Clone() const override;

    // Copies the database id and every field.
    virtual SystemData& Assign(const SystemData& other);
    // Goes through the virtual Assign, so a derived class that overrides it is respected.
    SystemData& operator=(const SystemData& other) { return Assign(other); }
    using Persistable::Assign;

    std::string instanceUuid;
    std::string machineUuid;
    std::string networkIdentifier;
    std::string hardwareIdentifier;
    std::string creationDateTime;
    std::string creatorVersion;
    std::string updatedVersion;
    std::string schemaVersion;
    std::string platformOs;
    // Read and written as "1" or "0" under kIsBackupKey, so it is absent from textField.
    bool isBackup = false;
    std::string backupDateTime;

  private:
    // Null when the key names no text column.
    std::string* textField(const std::string& key);
    const std::string* textField(const std::string& key) const;
};

}  // namespace ZTL
