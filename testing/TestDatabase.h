#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/MaskedString.h"
#include "service/database/Database.h"
#include "service/database/Product.h"

namespace ZT {
namespace test {

// A keyed product database file at the service's place under TARNBY_ROOT, with the schema unless
// asked otherwise. Database jobs run inline until useDatabaseStrand routes them to the service's
// database strand. Products, suites and file paths are added through the service's own writers;
// a helper that cannot write throws std::runtime_error, so a test never runs on a half-made
// database.
class TestDatabase {
  public:
    // 32 characters, as the service's derived pass phrases.
    static constexpr const char* kKey = "0123456789abcdefTESTKEYfedcba987";

    explicit TestDatabase(const std::string& name = "products.db", bool createSchema = true);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    ZTL::Database& db() { return *_db; }
    const std::string& path() const { return _path; }
    static MaskedString key() { return MaskedString(kKey); }

    // Another connection to the file, keyed with the given key (the test key by default).
    std::unique_ptr<ZTL::Database> openAnother(const char* keyText = kKey) const;
    // Points the shared instance at this file with the test key; call before anything asks
    // for the shared instance.
    void configureSharedInstance() const;
    // Creates the pool "kx.p.db" with the strand "kx.s.db" and sends this database's jobs
    // there, as the service does; the job manager is shut down with the fixture.
    void useDatabaseStrand();

    // ---- Products ----

    // A product record as the catalogue stores one (display name = identifier), not written.
    static ZTL::Product makeProduct(const std::string& identifier, const std::string& version,
                                    int32_t installState = 1,
                                    int32_t productType = ZTL::Product::kMemberType);
    // Writes the record and returns it with its new id.
    ZTL::Product addProduct(ZTL::Product product);
    ZTL::Product addProduct(const std::string& identifier, const std::string& version,
                            int32_t installState = 1,
                            int32_t productType = ZTL::Product::kMemberType);
    // A suite row (type 0) linked to each member in order.
    ZTL::Product addSuite(const std::string& identifier, const std::string& version,
                          const std::vector<ZTL::Product>& members, int32_t installState = 1);
    void addFilePaths(const ZTL::Product& product, const std::vector<std::string>& paths);

    // ---- Accounts ----

    // Writes an account row of the machine user (another row for a name stored already).
    void addAccount(const std::string& machineUser, const std::string& email,
                    const std::string& cid);

    // Raw reads that bypass the readers under test.
    size_t rowCount(const std::string& table);
    // The stored paths of the product id, in the order they were stored.
    std::vector<std::string> storedFilePaths(int64_t productId);
    // The (suite id, product id) links, in the order they were stored.
    std::vector<std::pair<int64_t, int64_t>> storedSuiteLinks();

  private:
    std::string _path;
    std::unique_ptr<ZTL::Database> _db;
    bool _ownsJobManager = false;
};

}  // namespace test
}  // namespace ZT
