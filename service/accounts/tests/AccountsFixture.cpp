/*
 * Builds and takes down the surroundings of an account test in a fixed order, and supplies the
 * helpers that create, store and read accounts. SetUp() goes from clock and signing key through
 * job pools and database to the server, because each later step uses the earlier ones. Both ways
 * of running the server read the same signed configuration file, which writeEndpointConfig()
 * produces. Account helpers only build values in memory; insertRow() is what stores them, through
 * the database strand.
 */
#include "service/accounts/tests/AccountsFixture.h"

#include <ctime>
#include <fstream>
#include <stdexcept>

#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/ServiceFolders.h"
#include "foundation/SignedJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/DateTime.h"
#include "service/accounts/UserController.h"
#include "service/accounts/VeltroAccount.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/host/TesselServer.h"
#include "testing/FakeSignedSession.h"
#include "testing/ServiceHarness.h"
#include "testing/StrandJobs.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

// Read once when the program starts, so all tests share one instant and expiry times computed from
// it agree exactly with the frozen clock.
const int64_t AccountsTest::kNow = static_cast<int64_t>(std::time(nullptr));

namespace {

struct PoolSpec {
    const char* pool;
    const char* strand;
    int threads;
};
// The database strand has a single thread, so its jobs run one after another. The names must match
// those used by the dispatcher in SetUp() and by onDatabaseStrand().
constexpr PoolSpec kPools[] = {
    {"kx.p.db", "kx.s.db", 1},
    {"kx.s.p", "kx.s.n", 1},
    {"kx.p.quillon", "kx.s.quillon", 5},
};

}  // namespace

AccountsTest::AccountsTest() = default;
AccountsTest::AccountsTest(std::shared_ptr<ServiceComposition> composition)
    : _composition(std::move(composition)) {}
AccountsTest::~AccountsTest() = default;

void AccountsTest::SetUp() {
    _clock = std::make_shared<ManualTaskClock>(kNow);
    TaskClock::install(_clock);
    _key = std::make_unique<SessionSigningKey>();
    // The public half of the key must be in place before any endpoint configuration is loaded,
    // since writeEndpointConfig() signs with the private half.
    Plenora::SignedJsonVerifyKey::set(_key->publicKeyPem());
    _identity.start(TestRoot::makeFolder("identity"));

    JobManager& jobs = JobManager::getInstance();
    for (const PoolSpec& spec : kPools) {
        jobs.addStrandToPool(spec.pool, spec.strand, spec.threads);
    }
    _db = std::make_unique<TestDatabase>();
    _db->configureSharedInstance();
    // Sends the shared database's jobs to the strand registered above, so the strand has to exist
    // before this database is used.
    ZTL::Database::GetSharedInstance().SetJobDispatcher([](const RefPtr<Job>& job) {
        JobManager::getInstance().submitJob(job, "kx.p.db", "kx.s.db", 0);
    });

    if (_composition) {
        // The file has to be on disk before the service starts, because the harness loads it while
        // starting. The assertion on urlIdP below confirms that it was accepted.
        writeEndpointConfig("production", "");
        _harness = std::make_unique<ServiceHarness>(_composition);
        ASSERT_TRUE(_harness->start());
        ASSERT_EQ(server().getEndpointConfig().urlIdP, _identity.urlIdP());
    } else {
        _server = std::make_unique<TesselServer>(0, 0);
        // Published before the configuration is loaded, so that code reaching the server through
        // its global instance finds this one.
        TesselServer::publishInstance(_server.get());
        setServiceVariation("production");
    }
    UserController::getInstance();
    // Comes last because the OAuth2 values are made from the endpoint configuration, which both
    // branches have loaded by now.
    ZTL::VeltroAccount::setSharedOAuth2Config(UserController::makeOAuth2Config());
}

void AccountsTest::TearDown() {
    _harness.reset();  // stops the service and its jobs
    if (JobManager::hasInstance()) {
        JobManager::getInstance().shutDownAndDestroy();
    }
    // The global pointer is cleared before the object is destroyed, so it never points to a
    // deleted server.
    TesselServer::publishInstance(nullptr);
    _server.reset();
    _identity.stop();
    Plenora::SignedJsonVerifyKey::set("");
    TaskClock::install(nullptr);
}

void AccountsTest::writeEndpointConfig(const std::string& variation, const std::string& token) {
    json::Object qv;
    qv["urlIdP"] = json::String(_identity.urlIdP());
    qv["urlIdSc"] = json::String(_identity.urlIdSc());
    qv["o2ClientId"] = json::String(IdentityServiceStandIn::kClientId);
    qv["o2ClientSec"] = json::String(IdentityServiceStandIn::kClientSecret);
    json::Object endpoint;
    endpoint["variation"] = json::String(variation);
    if (!token.empty()) {
        endpoint["token"] = json::String(token);
    }
    endpoint["qv"] = qv;
    json::Object root;
    root["endpoint"] = endpoint;
    // The signature covers the serialized endpoint object alone, so every field has to be set
    // before this line. A later change to the object would no longer match it.
    root["signature"] = json::String(_key->signBase64(json::Writer::ToString(endpoint)));
    FileActionHelper::CreateFolderIfNotExists(ServiceSupportFolder(), true);
    // The stream is a temporary, closed at the end of the statement, so the text is completely
    // written before loadEndpointConfig() reads it.
    std::ofstream(TesselServer::getEndpointConfigPath()) << json::Writer::ToString(root);
}

void AccountsTest::setServiceVariation(const std::string& variation, const std::string& token) {
    writeEndpointConfig(variation, token);
    server().loadEndpointConfig();
    ASSERT_EQ(server().getServiceVariation(), variation);
    ASSERT_EQ(server().getEndpointConfig().urlIdP, _identity.urlIdP());
}

TesselServer& AccountsTest::server() {
    return _harness ? _harness->server() : *_server;
}

void AccountsTest::addUser(const std::string& id) {
    IdentityServiceStandIn::User user;
    user.id = id;
    user.firstName = "First-" + id;
    user.lastName = "Last-" + id;
    user.email = id + "@example.invalid";
    user.password = "password-" + id;
    _identity.addUser(user);
}

TesselUserAccount AccountsTest::identityAccount(const std::string& machineUser,
                                                const std::string& userId, int64_t expiresIn) {
    const IdentityServiceStandIn::Tokens tokens = _identity.issueTokens(userId);
    TesselUserAccount account;
    account.machineUser = machineUser;
    account.server = kServer;
    account.serverToken = tokens.accessToken;
    account.refreshToken = tokens.refreshToken;
    // Stored as ISO 8601 text. The default of 3600 gives a token valid for one more hour of the
    // frozen clock, and a negative value gives one that has already expired. The cid stays empty.
    account.serverTokenExpiration = ZTL::DateTime(kNow + expiresIn).GetISO8601String();
    return account;
}

TesselUserAccount AccountsTest::legacyAccount(const std::string& machineUser,
                                              const std::string& legacyEmail) {
    TesselUserAccount account;
    account.machineUser = machineUser;
    account.server = "legacy.store";
    account.tarnby.email = legacyEmail;
    account.tarnby.cid = "legacy-cid";
    account.tarnby.serverToken = "legacy-token";
    account.tarnby.server = "legacy.store";
    return account;
}

void AccountsTest::onDatabaseStrand(const std::function<void()>& body) {
    const std::string error = test::RunOnStrand("kx.p.db", "kx.s.db", body);
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
}

TesselUserAccount AccountsTest::insertRow(TesselUserAccount account) {
    // The account is captured by reference so that what the writer fills in, such as the id,
    // reaches the returned copy. This works because the call waits until the job is done.
    onDatabaseStrand([&account] {
        if (!ZTL::DbWriter::Create(account, ZTL::Database::GetSharedInstance())) {
            throw std::runtime_error("could not insert the account");
        }
    });
    return account;
}

bool AccountsTest::readRow(const std::string& machineUser, ZTL::UserAccount& row) {
    // Uses the test's own connection instead of the service's shared one, so it sees only what has
    // been committed.
    return ZTL::DbReader::GetUserAccountForMachineUser(machineUser, row, _db->db());
}

}  // namespace test
}  // namespace ZT
