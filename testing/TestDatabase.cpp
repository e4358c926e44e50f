#include "testing/TestDatabase.h"

#include <stdexcept>

#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"

namespace ZT {
namespace test {

namespace {

const char* const kDatabasePool = "kx.p.db";
const char* const kDatabaseStrand = "kx.s.db";

std::string sharedDir() {
    std::string dir;
    PlatformLocations::getSharedDir(dir);
    return dir;
}

}  // namespace

TestDatabase::TestDatabase(const std::string& name, bool createSchema)
    : _path(sharedDir() + "/Tarnby/.service/" + name) {
    const MaskedString secret = key();
    _db = std::make_unique<ZTL::Database>(_path, true, &secret);
    if (createSchema && _db->CreateTables("") != 0) {
        throw std::runtime_error("could not create the test database schema");
    }
}

TestDatabase::~TestDatabase() {
    if (_ownsJobManager) {
        JobManager::getInstance().shutDownAndDestroy();
    }
    _db.reset();
}

std::unique_ptr<ZTL::Database> TestDatabase::openAnother(const char* keyText) const {
    const MaskedString secret(keyText);
    return std::make_unique<ZTL::Database>(_path, keyText != nullptr, &secret);
}

void TestDatabase::configureSharedInstance() const {
    ZTL::Database::ConfigureSharedInstance(_path, true, key());
}

void TestDatabase::useDatabaseStrand() {
    JobManager& manager = JobManager::getInstance();
    if (!manager.hasNamedPool(kDatabasePool)) {
        manager.addStrandToPool(kDatabasePool, kDatabaseStrand, 1);
    }
    _ownsJobManager = true;
    _db->SetJobDispatcher([](const RefPtr<Job>& job) {
        JobManager::getInstance().submitJob(job, kDatabasePool, kDatabaseStrand, 0);
    });
}

}  // namespace test
}  // namespace ZT
