// AnalyticsWriter::insertEvent against raw SQLCipher calls storing the same rows in the same
// keyed analytics store, measured in the same run: 1,000 events of 10 parameters each, every
// event in a transaction of its own (an event is stored whole or not at all). The raw side
// compiles its two statements once; opening and key derivation stay outside the timed loops.
// The figure that counts is the ratio printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/MaskedString.h"
#include "model/AnalyticsRecords.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsWriter.h"
#include "testing/MedianRatioReporter.h"

namespace {

// Both sides store these same events in each iteration, and the item count is iterations times
// this number.
constexpr int kEvents = 1000;
constexpr int kParameters = 10;
constexpr int kRepetitions = 5;
// Both connections use this key, since the raw one has to read the file that the store encrypted.
constexpr const char* kPassPhrase = "0123456789abcdefBENCHMARKfedcba9";
constexpr const char* kSessionId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Values differ by event and parameter: event 7 has "value 7.3" under the key "tool.parameter.3".
Plenora::QvoAnalyticsEvent makeEvent(int i) {
    Plenora::QvoAnalyticsEvent event;
    event.sessionId = kSessionId;
    event.eventName = "com.veltro.studio.tool.used";
    for (int p = 0; p < kParameters; ++p) {
        event.addParameter("tool.parameter." + std::to_string(p),
                           "value " + std::to_string(i) + "." + std::to_string(p));
    }
    return event;
}

// The store started as the service starts it, and a raw connection keyed like it.
struct Fixture {
    // `root` is initialised before the body runs, so the directory is set up before defaultPath()
    // is first asked for.
    Fixture() : root(ZT::test::MakeMemoryRoot("tarnby-axbench")) {
        const ZT::MaskedString key(kPassPhrase);
        ZT::AnalyticsDb::initAnalyticsDatabase(ZT::AnalyticsDb::defaultPath(), "bench", "1",
                                               key);
        // The raw connection works on the store's tables, so this query has to succeed before that
        // connection is opened.
        if (ZT::AnalyticsDb::getInstance().Exec("SELECT count(*) FROM QVAX_Event") != 0) {
            std::abort();
        }
        for (int i = 0; i < kEvents; ++i) {
            events.push_back(makeEvent(i));
        }
        // SQLCipher needs the key before the first statement that touches the database, so
        // sqlite3_key directly follows the open.
        if (sqlite3_open(ZT::AnalyticsDb::defaultPath().c_str(), &raw) != SQLITE_OK ||
            sqlite3_key(raw, kPassPhrase, static_cast<int>(std::strlen(kPassPhrase))) !=
                SQLITE_OK) {
            std::abort();
        }
        // This setting belongs to the connection, not to the file, so the raw side has to set it
        // for itself.
        rawExec("PRAGMA synchronous=NORMAL");
    }
    // Closes the raw connection before the database is removed, and deletes the directory last.
    ~Fixture() {
        sqlite3_close(raw);
        ZT::AnalyticsDb::removeDatabase();
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", root.c_str());
        }
    }

    void rawExec(const char* sql) {
        if (sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::abort();
        }
    }
    // Empties both tables for either benchmark, so that each iteration starts with tables of the
    // same size. It runs on the raw connection, also for rows the writer stored, and so needs
    // their transactions to be committed.
    void clear() {
        rawExec("DELETE FROM QVAX_EventKV; DELETE FROM QVAX_Event;");
    }

    std::string root;
    std::vector<Plenora::QvoAnalyticsEvent> events;
    sqlite3* raw = nullptr;
};

// The store is set up on the first call and shared by both benchmarks and their repetitions. Both
// call this before their timed loop, which keeps the set-up out of the figures.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Positions count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the string need not
// outlive the call.
void bindText(sqlite3_stmt* statement, int position, const std::string& text) {
    sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void BM_RawInsertEvent(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3_stmt* eventInsert = nullptr;
    sqlite3_stmt* paramInsert = nullptr;
    sqlite3_prepare_v2(f.raw,
                       "INSERT INTO QVAX_Event(session_id, event_name, event_timestamp) VALUES "
                       "(?, ?, ?)",
                       -1, &eventInsert, nullptr);
    sqlite3_prepare_v2(f.raw, "INSERT INTO QVAX_EventKV (event_id, key, value) VALUES (?, ?, ?)",
                       -1, &paramInsert, nullptr);
    for (auto _ : state) {
        for (const auto& event : f.events) {
            // Without an explicit transaction each of the 11 inserts of an event would commit on
            // its own.
            f.rawExec("BEGIN TRANSACTION");
            bindText(eventInsert, 1, event.sessionId);
            bindText(eventInsert, 2, event.eventName);
            sqlite3_bind_int64(eventInsert, 3, 1700000000);
            if (sqlite3_step(eventInsert) != SQLITE_DONE) {
                state.SkipWithError("raw event insert failed");
            }
            // A stepped statement has to be reset before new values can be bound to it; the next
            // event would otherwise fail to bind.
            sqlite3_reset(eventInsert);
            // Read before the parameters go in, because a later insert into a rowid table replaces
            // this value.
            const sqlite3_int64 eventId = sqlite3_last_insert_rowid(f.raw);
            for (const auto& item : event.parameters) {
                sqlite3_bind_int64(paramInsert, 1, eventId);
                bindText(paramInsert, 2, item.key);
                bindText(paramInsert, 3, item.value);
                if (sqlite3_step(paramInsert) != SQLITE_DONE) {
                    state.SkipWithError("raw parameter insert failed");
                }
                sqlite3_reset(paramInsert);
            }
            f.rawExec("COMMIT TRANSACTION");
        }
        // The clean-up is kept out of the measured time; only the inserts and their commits count.
        state.PauseTiming();
        f.clear();
        state.ResumeTiming();
    }
    sqlite3_finalize(eventInsert);
    sqlite3_finalize(paramInsert);
    // Three iterations report 3000 items, so the rate shown is events per second, not parameters.
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_WriterInsertEvent(benchmark::State& state) {
    Fixture& f = fixture();
    ZT::AnalyticsDb& store = ZT::AnalyticsDb::getInstance();
    for (auto _ : state) {
        for (const auto& event : f.events) {
            // insertEvent opens its own transaction and takes its own time stamp, so nothing is
            // wrapped around it here.
            if (!ZT::AnalyticsWriter::insertEvent(event, store)) {
                state.SkipWithError("insertEvent failed");
            }
        }
        state.PauseTiming();
        f.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

BENCHMARK(BM_RawInsertEvent)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_WriterInsertEvent)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The pair is matched by text: the names have to be those of the registered functions, so
    // renaming a benchmark means changing them here too. main returns 0 whatever the ratio is.
    ZT::test::MedianRatioReporter reporter({{"BM_WriterInsertEvent", "BM_RawInsertEvent"}}, 2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
