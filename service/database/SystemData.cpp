/*
 * Translates one database row between column texts and the fields of the object. The id and the
 * backup flag are converted by hand in GetValue and SetValue, and the other columns go through
 * textField, which finds the string behind a key. A new text column therefore needs its key in
 * GetKeys, an entry in textField and a line in Assign.
 */
#include "service/database/SystemData.h"

#include "model/Utils.h"

namespace ZTL {

const char* const SystemData::kTableName = "ZTL_System";
const char* const SystemData::kSystemIdKey = "system_id";
const char* const SystemData::kInstanceUuidKey = "instance_uuid";
const char* const SystemData::kMachineUuidKey = "machine_uuid";
const char* const SystemData::kNetworkIdentifierKey = "network_identifier";
const char* const SystemData::kHardwareIdentifierKey = "hardware_identifier";
const char* const SystemData::kCreationDateTimeKey = "creation_datetime";
const char* const SystemData::kCreatorVersionKey = "creator_version";
const char* const SystemData::kUpdatedVersionKey = "updated_version";
const char* const SystemData::kSchemaVersionKey = "schema_version";
const char* const SystemData::kPlatformOsKey = "platform_os";
const char* const SystemData::kIsBackupKey = "is_backup";
const char* const SystemData::kBackupDateTimeKey = "backup_datetime";

std::vector<std::string> SystemData::GetKeys() const {
    return {kSystemIdKey,           kInstanceUuidKey,     kMachineUuidKey,    kNetworkIdentifierKey,
            kHardwareIdentifierKey, kCreationDateTimeKey, kCreatorVersionKey, kUpdatedVersionKey,
            kSchemaVersionKey,      kPlatformOsKey,       kIsBackupKey,       kBackupDateTimeKey};
}

std::string SystemData::GetTableName() const {
    return kTableName;
}

// Shares the lookup of the const form; casting the const away is sound because this object is not
// const here.
std::string* SystemData::textField(const std::string& key) {
    return const_cast<std::string*>(static_cast<const SystemData*>(this)->textField(key));
}

// Null for the id and backup flag keys as well as for unknown ones, so callers handle those two
// first. The pointer leads into this object and is valid only as long as it lives.
const std::string* SystemData::textField(const std::string& key) const {
    const std::pair<const char*, const std::string*> fields[] = {
        {kInstanceUuidKey, &instanceUuid},
        {kMachineUuidKey, &machineUuid},
        {kNetworkIdentifierKey, &networkIdentifier},
        {kHardwareIdentifierKey, &hardwareIdentifier},
        {kCreationDateTimeKey, &creationDateTime},
        {kCreatorVersionKey, &creatorVersion},
        {kUpdatedVersionKey, &updatedVersion},
        {kSchemaVersionKey, &schemaVersion},
        {kPlatformOsKey, &platformOs},
        {kBackupDateTimeKey, &backupDateTime},
    };
    for (const auto& field : fields) {
        if (key == field.first) {
            return field.second;
        }
    }
    return nullptr;
}

// The backup flag counts as having a value even when false, since its text is then "0"; a text
// column has one only when it is not empty.
bool SystemData::HasValue(const std::string& key) const {
    return !GetValue(key).empty();
}

std::string SystemData::GetValue(const std::string& key) const {
    if (key == kSystemIdKey) {
        // Only the low 32 bits of the id are kept and shown as a signed number, so 4294967295
        // reads as -1.
        return Utils::IntToString(static_cast<int32_t>(static_cast<uint32_t>(_databaseID)));
    }
    if (key == kIsBackupKey) {
        return isBackup ? "1" : "0";
    }
    const std::string* field = textField(key);
    return field ? *field : std::string();
}

bool SystemData::SetValue(const std::string& key, const std::string& value) {
    if (key == kSystemIdKey) {
        // Reset first, so text that does not parse leaves the record without an id instead of with
        // its former one; the call still returns true.
        _databaseID = kNoDatabaseID;
        unsigned long long id = 0;
        if (Utils::TryStringToNumber(value, id, nullptr, 10)) {
            _databaseID = id;
        }
        return true;
    }
    if (key == kIsBackupKey) {
        isBackup = Utils::StringToBool(value, false);
        return true;
    }
    std::string* field = textField(key);
    // Reached with null only for a key that names no column; nothing has been changed then.
    if (!field) {
        return false;
    }
    *field = value;
    return true;
}

// The caller owns the returned object and must delete it.
SystemData* SystemData::Clone() const {
    return new SystemData(*this);
}

SystemData& SystemData::Assign(const SystemData& other) {
    if (this != &other) {
        _databaseID = other._databaseID;
        instanceUuid = other.instanceUuid;
        machineUuid = other.machineUuid;
        networkIdentifier = other.networkIdentifier;
        hardwareIdentifier = other.hardwareIdentifier;
        creationDateTime = other.creationDateTime;
        creatorVersion = other.creatorVersion;
        updatedVersion = other.updatedVersion;
        schemaVersion = other.schemaVersion;
        platformOs = other.platformOs;
        isBackup = other.isBackup;
        backupDateTime = other.backupDateTime;
        // Emptied and not copied, so nothing made from this object's earlier values stays in it.
        _json.clear();
    }
    return *this;
}

}  // namespace ZTL
