#pragma once

#include <cstdint>
#include <string>

#include "foundation/MaskedString.h"
#include "foundation/json/Serializable.h"
#include "service/database/Database.h"

namespace ZT {

class Version;

// The version record of the analytics store: its one row of QVAX_CoreInfo.
class AnalyticsDbInfo : public Serializable {
  public:
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new AnalyticsDbInfo(*this); }

    std::string schema_version;
    // A version criterion naming the schema versions that may use the store unchanged.
    std::string schema_compatibility = "*";
    std::string created_by = "QvAppService";
    std::string creator_version;
    int64_t created_on = 0;  // seconds since 1970
};

// The analytics store: an encrypted database of its own, apart from the product database, that
// keeps analytics sessions, their events and the events' parameters until they were uploaded
// and cleaned up. The process holds at most one store object; after start-up every access runs
// on the analytics strand "kx.s.axdb", so nothing here takes a lock beyond the swap of the
// object itself.
class AnalyticsDb : public ZTL::Database {
  public:
    static constexpr const char* kSchemaVersion = "2023.03.15";
    // Stores of this schema version or older gain the host signature column.
    static constexpr const char* kLastUpgradableSchemaVersion = "2022.03.29";
    static constexpr const char* kCreatorName = "QvAppService";
    // Start-up passes: a missing or broken store takes two (create, then load).
    static constexpr int kMaxStartPasses = 3;
    // The fixed text the service derives the store's pass phrase from with its session key, so
    // that the key itself is never written anywhere.
    static constexpr const char* kPassPhraseInput = "kx.axdb.QvAppService";
    static constexpr size_t kPassPhraseInputLength = 20;
    static_assert(std::char_traits<char>::length(kPassPhraseInput) == kPassPhraseInputLength,
                  "the pass phrase input is 20 characters");

    // Results of checkSchemaVersion.
    enum SchemaCheck : int { kSchemaUsable = 0, kSchemaOutOfDate = 1, kSchemaRebuild = 2 };

    // The service's store: $TARNBY_ROOT/var/opt/Veltro/.service/analytics.db.
    static std::string defaultPath();

    AnalyticsDb(const std::string& path, bool useKey, const MaskedString* passPhrase);
    ~AnalyticsDb() override;

    // The four tables and the unique index on session ids.
    std::string GetCreateTablesSql() const override { return getCreateScript(); }
    static std::string getCreateScript();
    static const char* getSchemaVersion() { return kSchemaVersion; }

    // Opens, checks, upgrades, rebuilds or creates the store (at most kMaxStartPasses passes),
    // then switches it to WAL. Failures are logged; later writes then fail on their own.
    static void initAnalyticsDatabase(const std::string& path, const std::string& creatorName,
                                      const std::string& creatorVersion,
                                      const MaskedString& passPhrase);
    static void configure(const std::string& path, bool useKey, const MaskedString& passPhrase);
    // The store object, made from the configuration on first use (and after each removal); it
    // opens its file on the first statement. Throws std::exception when no path is configured.
    static AnalyticsDb& getInstance();
    // Closes and forgets the store object, then deletes the file with its WAL companions (a new
    // store must not pick up the old write-ahead log).
    static void removeDatabase();

    // The version record, read into `info`; false (logged, `info` unchanged) when the store
    // cannot be read or has no version row.
    static bool queryDbInfo(AnalyticsDbInfo& info);
    static int checkSchemaVersion(const AnalyticsDbInfo& info);
    // Whether the session table has the column that stores before 2023.03.15 lack.
    static bool hasHostSignatureColumn(AnalyticsDb& store);
    // 0, or the SQLite code of the failed statement (rolled back).
    static int upgradeSchema(AnalyticsDb& store, const Version& storedVersion);
    static bool storeDbInfo(AnalyticsDb& store, const AnalyticsDbInfo& info);
};

}  // namespace ZT
