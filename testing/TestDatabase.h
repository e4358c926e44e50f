#pragma once

#include <memory>
#include <string>

#include "foundation/MaskedString.h"
#include "service/database/Database.h"

namespace ZT {
namespace test {

// A keyed product database file at the service's place under TARNBY_ROOT, with the schema unless
// asked otherwise. Database jobs run inline until useDatabaseStrand routes them to the service's
// database strand.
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

  private:
    std::string _path;
    std::unique_ptr<ZTL::Database> _db;
    bool _ownsJobManager = false;
};

}  // namespace test
}  // namespace ZT
