// The database wrapper against raw SQLCipher calls doing the same work on the same keyed file,
// measured in the same run: 10,000 inserts in one transaction, a 10,000-row query into text
// rows, and 1,000 property set/get round trips. Opening and key derivation stay outside the
// timed loops. The figures that count are the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/database/Database.h"
#include "service/database/DatabaseTransaction.h"
#include "service/database/PreparedStatement.h"
#include "service/database/Properties.h"
#include "testing/BenchRatio.h"
#include "testing/MedianRatioReporter.h"
#include "testing/TestDatabase.h"

namespace {

constexpr int kInsertRows = 10000;
constexpr int kQueryRows = 10000;
constexpr int kPropertyRoundTrips = 1000;

const char* const kTables =
    "CREATE TABLE IF NOT EXISTS wrapped (id INTEGER PRIMARY KEY, name VARCHAR, value VARCHAR, "
    "n INTEGER);"
    "CREATE TABLE IF NOT EXISTS raw (id INTEGER PRIMARY KEY, name VARCHAR, value VARCHAR, "
    "n INTEGER);"
    "CREATE TABLE IF NOT EXISTS queried (id INTEGER PRIMARY KEY, name VARCHAR, value VARCHAR, "
    "n INTEGER);";

std::string nameOf(int i) {
    return "product.identifier." + std::to_string(i);
}

const std::string kValue = "a value of some forty characters, give or take";

// One keyed file: the wrapper's connection and a raw connection with the same key.
struct Fixture {
    Fixture() : root(ZT::test::MakeMemoryRoot("tarnby-dbbench")), database("bench.db", true) {
        ZTL::Database& db = database.db();
        if (db.Exec(kTables) != 0) {
            std::abort();
        }
        if (sqlite3_open(database.path().c_str(), &raw) != SQLITE_OK ||
            sqlite3_key(raw, ZT::test::TestDatabase::kKey,
                        static_cast<int>(std::strlen(ZT::test::TestDatabase::kKey))) != SQLITE_OK ||
            sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
            std::abort();
        }
    }
    ~Fixture() {
        sqlite3_close(raw);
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

    std::string root;
    ZT::test::TestDatabase database;
    sqlite3* raw = nullptr;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// ---- 10,000 inserts in one transaction ----

void BM_RawInsert(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.rawExec("BEGIN TRANSACTION");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(f.raw, "INSERT INTO raw (name, value, n) VALUES (?,?,?)", -1, &statement,
                           nullptr);
        for (int i = 0; i < kInsertRows; ++i) {
            const std::string name = nameOf(i);
            sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, kValue.data(), static_cast<int>(kValue.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(statement, 3, i);
            if (sqlite3_step(statement) != SQLITE_DONE) {
                state.SkipWithError("raw insert failed");
            }
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        f.rawExec("COMMIT TRANSACTION");
        state.PauseTiming();
        f.rawExec("DELETE FROM raw");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_WrappedInsert(benchmark::State& state) {
    Fixture& f = fixture();
    ZTL::Database& db = f.database.db();
    for (auto _ : state) {
        {
            ZTL::DatabaseTransaction transaction(db);
            auto statement = db.NewPreparedStatement(
                "INSERT INTO wrapped (name, value, n) VALUES (?,?,?)", 0, 3);
            for (int i = 0; i < kInsertRows; ++i) {
                statement->ClearParams();
                statement->AddText(nameOf(i));
                statement->AddText(kValue);
                statement->AddInteger(i);
                if (db.Exec(*statement) != SQLITE_DONE) {
                    state.SkipWithError("insert failed");
                }
            }
            if (transaction.Commit() != 0) {
                state.SkipWithError("commit failed");
            }
        }
        state.PauseTiming();
        db.Exec("DELETE FROM wrapped");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// ---- A 10,000-row query into rows of text, both sides reading one table ----

void fillForQueries(Fixture& f) {
    static bool filled = false;
    if (filled) {
        return;
    }
    filled = true;
    const std::string fill =
        "INSERT INTO queried (name, value, n) WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT "
        "x + 1 FROM c WHERE x < " +
        std::to_string(kQueryRows - 1) + ") SELECT 'product.identifier.' || x, '" + kValue +
        "', x FROM c;";
    // Written through a third connection: a connection that wrote the pages reads them back
    // differently from one that did not, and both measured sides must start alike.
    if (f.database.openAnother()->Exec(fill) != 0) {
        std::abort();
    }
}

// One query of the whole table on each side; false when rows went missing.
bool rawQuery(Fixture& f) {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(f.raw, "SELECT * FROM queried", -1, &statement, nullptr);
    int count = -1;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (count < 0) {
            count = sqlite3_column_count(statement);
            for (int i = 0; i < count; ++i) {
                columns.emplace_back(sqlite3_column_name(statement, i));
            }
        }
        std::vector<std::string> row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            row.emplace_back(text ? std::string(text, sqlite3_column_bytes(statement, i))
                                  : std::string());
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(rows);
    return rows.size() == kQueryRows;
}

bool wrappedQuery(Fixture& f) {
    ZTL::QueryResults results;
    ZTL::PreparedStatement statement("SELECT * FROM queried", 1, 0);
    f.database.db().Prepare(statement);
    const bool ok =
        f.database.db().Query(statement, &results) == 0 && results.rows.size() == kQueryRows;
    benchmark::DoNotOptimize(results);
    return ok;
}

void BM_RawQuery(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQueries(f);
    for (auto _ : state) {
        if (!rawQuery(f)) {
            state.SkipWithError("raw query lost rows");
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueryRows);
}

void BM_WrappedQuery(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQueries(f);
    for (auto _ : state) {
        if (!wrappedQuery(f)) {
            state.SkipWithError("query lost rows");
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueryRows);
}

// ---- 1,000 property set/get round trips ----

// One pass of the round trips; false at the first that fails.
bool rawProperties(Fixture& f) {
    for (int i = 0; i < kPropertyRoundTrips; ++i) {
        const std::string key = nameOf(i % 50);
        const std::string value = std::to_string(i);
        sqlite3_stmt* set = nullptr;
        sqlite3_prepare_v2(f.raw, "REPLACE INTO ZTL_Properties (key_, value_) VALUES (?,?)", -1,
                           &set, nullptr);
        sqlite3_bind_text(set, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(set, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        const bool stored = sqlite3_step(set) == SQLITE_DONE;
        sqlite3_finalize(set);
        if (!stored) {
            return false;
        }

        sqlite3_stmt* get = nullptr;
        sqlite3_prepare_v2(f.raw, "SELECT value_ FROM ZTL_Properties WHERE key_ = ?", -1, &get,
                           nullptr);
        sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(get) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(get, 0));
            rows.push_back({text ? std::string(text, sqlite3_column_bytes(get, 0)) : std::string()});
        }
        sqlite3_finalize(get);
        if (rows.size() != 1 || rows[0][0] != value) {
            return false;
        }
    }
    return true;
}

bool wrappedProperties(ZTL::Properties& properties) {
    for (int i = 0; i < kPropertyRoundTrips; ++i) {
        const std::string key = nameOf(i % 50);
        const std::string value = std::to_string(i);
        properties.setValue(key, value);
        std::string read;
        if (!properties.getValue(key, read) || read != value) {
            return false;
        }
    }
    return true;
}

void BM_RawProperties(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!rawProperties(f)) {
            state.SkipWithError("raw set or get failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kPropertyRoundTrips);
}

void BM_WrappedProperties(benchmark::State& state) {
    Fixture& f = fixture();
    ZTL::Properties properties(f.database.db());
    for (auto _ : state) {
        if (!wrappedProperties(properties)) {
            state.SkipWithError("set or get failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kPropertyRoundTrips);
}

// Medians of five repetitions: the machine these run on is often shared.
constexpr int kRepetitions = 5;
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_WrappedInsert)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_RawQuery)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_WrappedQuery)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_RawProperties)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_WrappedProperties)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// The query pair again in alternated rounds: which side's rows the allocator hands fresh pages
// (and takes them back at the end) depends on what ran before, so that the side measured after
// the other's whole series could be several times slower for its place in the run alone.
constexpr int kQueryRounds = 15;
constexpr int kQueriesPerRound = 5;

template <class Body>
double medianMilliseconds(Body body) {
    std::vector<double> times;
    for (int i = 0; i < kQueriesPerRound; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            return 0;  // a failed round
        }
        times.push_back(std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start)
                            .count());
    }
    return ZT::test::Median(times);
}


// The property pair in alternated rounds as well, each a single timed pass: the two series run
// one after the other measured the machine's load between them (1.32 one run, 0.81 the run
// before, on the same code).
constexpr int kPropertyRounds = 15;

template <class Body>
double passMilliseconds(Body body) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) {
        return 0;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter({{"BM_WrappedInsert", "BM_RawInsert"}}, 1.30);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    Fixture& f = fixture();
    {
        ZTL::Properties properties(f.database.db());
        const ZT::test::Alternated pass = ZT::test::AlternateRounds(
            kPropertyRounds,
            [&] { return passMilliseconds([&] { return wrappedProperties(properties); }); },
            [&] { return passMilliseconds([&] { return rawProperties(f); }); });
        ZT::test::PrintRatio("BM_WrappedProperties / BM_RawProperties", pass.measured,
                             pass.baseline, "ms", ZT::test::RatioGoal::AtMost(1.30), pass.spread);
    }
    fillForQueries(f);
    const ZT::test::Alternated query = ZT::test::AlternateRounds(
        kQueryRounds, [&f] { return medianMilliseconds([&f] { return wrappedQuery(f); }); },
        [&f] { return medianMilliseconds([&f] { return rawQuery(f); }); });
    ZT::test::PrintRatio("BM_WrappedQuery / BM_RawQuery", query.measured, query.baseline, "ms",
                         ZT::test::RatioGoal::AtMost(1.30), query.spread);
    return 0;
}
