// The product database's start and its safety net on a 5,000-product database, against the same
// work done with raw SQLCipher calls in the same run:
// - start to first answer: the service's database start-up (secret, open, system record, schema
//   and whole-file check, health check) then the first product listing on the database strand,
//   against a raw open, key and listing of the same file;
// - the backup's cost to requests: small requests reach the database strand every two
//   milliseconds while the safety net backs up; the figure is the longest wait of a request
//   ("max_wait_ms"), against the same stream with no backup.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/MaskedString.h"
#include "model/FileUtils.h"
#include "model/QueryResults.h"
#include "service/database/Database.h"
#include "service/database/DbWriter.h"
#include "service/database/SystemData.h"
#include "service/host/DatabaseSecret.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/TesselServer.h"
#include "testing/MedianRatioReporter.h"

namespace {

constexpr int kProducts = 5000;
constexpr const char* kPool = "kx.p.db";
constexpr const char* kStrand = "kx.s.db";
constexpr auto kRequestSpacing = std::chrono::milliseconds(2);
constexpr const char* kListing = "SELECT * FROM ZTL_Product;";

using Clock = std::chrono::steady_clock;

struct Fixture {
    Fixture() : root(ZT::test::MakeMemoryRoot("tarnby-safetynet")) {
        ZT::JobManager& jobs = ZT::JobManager::getInstance();
        jobs.addPoolThreads(kPool, 1);
        jobs.addStrandToPool(kPool, kStrand, 1);
        bool created = false;
        std::string error;
        if (!ZT::LoadOrCreateDatabaseSecret(secret, created, error)) {
            std::abort();
        }
        path = ZT::TesselServer::getProductDatabasePath();
        // The writers below reach for the shared instance: it must be the service's file.
        ZTL::Database::ConfigureSharedInstance(path, true, ZT::MaskedString(secret.c_str()));
        fill();
        server.reset(new ZT::TesselServer(0, 0, nullptr));
        server->setHardwareIdentifierSource([](std::string& out) {
            out = "bench-hardware";
            return true;
        });
    }
    ~Fixture() {
        server.reset();
        const std::string command = "rm -rf '" + root + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", root.c_str());
        }
    }

    void fill() {
        if (ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(path), 0700) != 0) {
            std::abort();
        }
        const ZT::MaskedString key(secret.c_str());
        ZTL::Database db(path, true, &key);
        if (db.CreateTables("") != 0) {
            std::abort();
        }
        ZTL::SystemData system;
        system.instanceUuid = "bench";
        system.machineUuid = "bench";
        system.hardwareIdentifier = "bench-hardware";
        system.schemaVersion = ZTL::Database::CurrentSchemaVersion();
        if (!ZTL::DbWriter::Create(system, db) || db.BeginTransaction() != 0) {
            std::abort();
        }
        for (int i = 0; i < kProducts; ++i) {
            db.Exec("INSERT INTO ZTL_Product (product_type, identifier, version, version_maj, "
                    "version_min, display_name, install_state) VALUES (1, 'com.tarnby.bench" +
                    std::to_string(i) + "', '1.0', 1, 0, 'Bench product " + std::to_string(i) +
                    " with a name of ordinary length', 1);");
        }
        if (db.CommitTransaction() != 0) {
            std::abort();
        }
    }

    std::string root;
    std::string secret;
    std::string path;
    std::unique_ptr<ZT::TesselServer> server;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Runs the body on the database strand and waits for it.
template <class Body>
void onStrand(Body body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    RefPtr<ZT::Job> job(new ZT::_LambdaJob([body, done]() {
        body();
        done->set_value();
        return ZT::eJobSuccess;
    }));
    ZT::JobManager::getInstance().submitJob(job, kPool, kStrand, 0);
    finished.wait();
}

// ---- Start to first answer ----

void BM_RawOpenAndList(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        ZTL::QueryResults rows;
        if (sqlite3_open(f.path.c_str(), &db) != SQLITE_OK ||
            sqlite3_key(db, f.secret.data(), static_cast<int>(f.secret.size())) != SQLITE_OK) {
            state.SkipWithError("raw open failed");
        }
        sqlite3_stmt* listing = nullptr;
        sqlite3_prepare_v2(db, kListing, -1, &listing, nullptr);
        int count = 0;
        while (sqlite3_step(listing) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(listing); ++i) {
                benchmark::DoNotOptimize(sqlite3_column_text(listing, i));
            }
            ++count;
        }
        sqlite3_finalize(listing);
        sqlite3_close(db);
        if (count != kProducts) {
            state.SkipWithError("raw listing lost rows");
        }
    }
}

void BM_ServiceStartToFirstAnswer(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        ZTL::Database::GetSharedInstance().Close();
        state.ResumeTiming();
        f.server->startProductDatabase();
        size_t rows = 0;
        std::string error;
        onStrand([&rows, &error]() {
            ZTL::QueryResults results;
            ZTL::Database& db = ZTL::Database::GetSharedInstance();
            if (db.Query(kListing, &results) != 0 || results.rows.size() != static_cast<size_t>(kProducts)) {
                error = db.GetPath() + ": " + db.GetLastErrorMessage();
            }
            rows = results.rows.size();
        });
        if (rows != static_cast<size_t>(kProducts)) {
            state.SkipWithError(("listing lost rows: " + std::to_string(rows) + " " + error).c_str());
        }
    }
}

// ---- The backup's cost to requests ----

// Sends small requests to the strand every two milliseconds until stopped; the longest wait
// between a request's submission and its start.
class RequestStream {
  public:
    RequestStream() : _thread([this]() { run(); }) {}
    double stopAndLongestWaitMs() {
        _stop = true;
        _thread.join();
        onStrand([]() {});  // every request has run
        return _longestWaitUs.load() / 1000.0;
    }

  private:
    void run() {
        while (!_stop) {
            const Clock::time_point submitted = Clock::now();
            RefPtr<ZT::Job> job(new ZT::_LambdaJob([this, submitted]() {
                const int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                           Clock::now() - submitted)
                                           .count();
                int64_t longest = _longestWaitUs.load();
                while (waited > longest && !_longestWaitUs.compare_exchange_weak(longest, waited)) {
                }
                ZTL::QueryResults results;
                ZTL::Database::GetSharedInstance().Query(
                    "SELECT value_ FROM ZTL_Properties WHERE key_ = 'bench';", &results);
                return ZT::eJobSuccess;
            }));
            ZT::JobManager::getInstance().submitJob(job, kPool, kStrand, 0);
            std::this_thread::sleep_for(kRequestSpacing);
        }
    }

    std::atomic<bool> _stop{false};
    std::atomic<int64_t> _longestWaitUs{0};
    std::thread _thread;
};

void openForRequests(Fixture& f) {
    if (!ZTL::Database::GetSharedInstance().IsOpen()) {
        f.server->startProductDatabase();
    }
}

void BM_RequestsWithoutBackup(benchmark::State& state) {
    Fixture& f = fixture();
    openForRequests(f);
    double longest = 0;
    for (auto _ : state) {
        RequestStream stream;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        longest = std::max(longest, stream.stopAndLongestWaitMs());
    }
    state.counters["max_wait_ms"] = longest;
}

void BM_RequestsDuringBackup(benchmark::State& state) {
    Fixture& f = fixture();
    openForRequests(f);
    double longest = 0;
    for (auto _ : state) {
        RequestStream stream;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto net = ZT::ProductMaintenanceTasks().createSafetyNet(
            ZT::ProductMaintenanceTasks::SafetyNetTiming());
        ZT::JobManager::getInstance().submitJob(net.first, kPool, kStrand, 0);
        // The backup's steps follow the first job on the strand; it is done when not busy.
        onStrand([]() {});
        while (net.busy()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        longest = std::max(longest, stream.stopAndLongestWaitMs());
    }
    state.counters["max_wait_ms"] = longest;
}

BENCHMARK(BM_RawOpenAndList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServiceStartToFirstAnswer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RequestsWithoutBackup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RequestsDuringBackup)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The backup's figure is the counter max_wait_ms of the two request runs (goal: at most
    // 50 ms during a backup); their times are the lengths of the runs.
    ZT::test::MedianRatioReporter reporter({{"BM_ServiceStartToFirstAnswer", "BM_RawOpenAndList"}},
                                           3.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fixture().server.reset();
    ZT::JobManager::getInstance().shutDownAndDestroy();
    return 0;
}
