/*
 * Gives each test an encrypted store at the service's own path, a clock it can move and a recorder
 * for log lines. SetUp installs the log and the clock but does not start the store, so that a test
 * can first put a file of its own in place. After startStore the query helpers read through the
 * service's instance, while connect opens the same file separately. TearDown deletes the store,
 * since all tests share one path.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/MaskedString.h"
#include "foundation/TaskClock.h"
#include "model/AnalyticsRecords.h"
#include "model/QueryResults.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "service/analytics/AnalyticsWriter.h"
#include "testing/RecordingLogger.h"

namespace ZT {
namespace test {

// The analytics store at the service's place under the test root, keyed with a test pass phrase,
// with a driven clock and every log line recorded.
class AnalyticsStoreFixture : public ::testing::Test {
  protected:
    static constexpr int64_t kNow = 1700000000;
    static constexpr int64_t kDay = 24 * 3600;
    static constexpr const char* kPassPhrase = "0123456789abcdefANALYTICSfedcba9";
    static constexpr const char* kCreatorVersion = "2024.0.0";

    // A derived class that overrides this must call it before startStore, so that the start-up is
    // logged and timed here.
    void SetUp() override {
        _log = &RecordingLogger::install();
        TaskClock::install(_clock);
    }
    void TearDown() override {
        AnalyticsDb::removeDatabase();
        // Takes the driven clock out again, so that it does not reach into later tests.
        TaskClock::install(nullptr);
    }

    static std::string path() { return AnalyticsDb::defaultPath(); }
    static MaskedString passPhrase() { return MaskedString(kPassPhrase); }

    void startStore() {
        AnalyticsDb::initAnalyticsDatabase(path(), AnalyticsDb::kCreatorName, kCreatorVersion,
                                           passPhrase());
    }
    static AnalyticsDb& store() { return AnalyticsDb::getInstance(); }

    // A second connection to the store file with the given pass phrase.
    static std::unique_ptr<ZTL::Database> connect(const char* phrase = kPassPhrase) {
        // The key lives only until this function returns; the connection must not count on the
        // pointer afterwards.
        const MaskedString key(phrase);
        return std::make_unique<ZTL::Database>(path(), true, &key);
    }

    // A failed query is reported with its SQL and does not stop the test, as ASSERT cannot be used
    // in a function that returns a value.
    static ZTL::QueryResults rows(const std::string& sql) {
        ZTL::QueryResults results;
        EXPECT_EQ(store().Query(sql, &results), 0) << sql;
        return results;
    }
    static std::string value(const std::string& sql) {
        const ZTL::QueryResults results = rows(sql);
        return results.rows.empty() || results.rows[0].empty() ? std::string("<none>")
                                                               : results.rows[0][0];
    }
    static int64_t count(const std::string& table, const std::string& where = "1") {
        return std::stoll(value("SELECT COUNT(*) FROM " + table + " WHERE " + where));
    }

    // A session row started at the clock's time (moved to `startedAt` when given).
    std::string createSession(const std::string& hostSignature = std::string(),
                              int64_t startedAt = 0) {
        AnalyticsSessionDetails details;
        details.productId = "com.veltro.studio";
        details.productBuildType = "release";
        details.hostSignature = hostSignature;
        const int64_t previous = _clock->nowSeconds();
        // 0 means "leave the clock alone". Otherwise the clock is moved for the insert and put
        // back after it, so a session can be 181 days old while the test stays at kNow.
        if (startedAt != 0) {
            _clock->set(startedAt);
        }
        std::string sessionId;
        EXPECT_TRUE(AnalyticsWriter::createAnalyticSession(details, sessionId, store()));
        _clock->set(previous);
        return sessionId;
    }

    // Builds the record without storing it. A count of 2 gives key0=value0 and key1=value1, so a
    // reader can check order and content by index.
    static Plenora::QvoAnalyticsEvent event(const std::string& sessionId, const std::string& name,
                                            size_t parameterCount = 0) {
        Plenora::QvoAnalyticsEvent e;
        e.sessionId = sessionId;
        e.eventName = name;
        for (size_t i = 0; i < parameterCount; ++i) {
            e.addParameter("key" + std::to_string(i), "value" + std::to_string(i));
        }
        return e;
    }

    std::shared_ptr<ManualTaskClock> _clock = std::make_shared<ManualTaskClock>(kNow);
    RecordingLogger* _log = nullptr;
};

}  // namespace test
}  // namespace ZT
