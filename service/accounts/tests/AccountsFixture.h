#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/Promise.h"
#include "foundation/TaskClock.h"
#include "model/TesselUserAccount.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/PromiseWait.h"
#include "testing/TestDatabase.h"

namespace ZT {

class ServiceComposition;
class TesselServer;

namespace test {

class ServiceHarness;
class SessionSigningKey;

// What the account tests run on: the service's pools and strands, a keyed product database with
// the schema as the shared database (its jobs on "kx.s.db"), the identity-service stand-in, and a
// server object whose signed endpoint configuration points at the stand-in, with the user
// controller's OAuth2 configuration made from it. Time stands still at kNow (TaskClock).
// With a composition the server object is started on the service socket (ServiceHarness).
class AccountsTest : public ::testing::Test {
  protected:
    AccountsTest();
    explicit AccountsTest(std::shared_ptr<ServiceComposition> composition);
    ~AccountsTest() override;

    static const int64_t kNow;
    static constexpr const char* kServer = "veltro.identity";

    void SetUp() override;
    void TearDown() override;

    // Re-signs the endpoint configuration with another variation (and token) and reloads it.
    void setServiceVariation(const std::string& variation, const std::string& token = "");

    // An identity-service account of the machine user with the user's tokens from the stand-in,
    // expiring the given seconds from kNow; not stored.
    TesselUserAccount identityAccount(const std::string& machineUser, const std::string& userId,
                                      int64_t expiresIn = 3600);
    // A legacy account (no "veltro" server) with legacy values; not stored.
    static TesselUserAccount legacyAccount(const std::string& machineUser,
                                           const std::string& legacyEmail);
    // Adds a user to the stand-in: id, names, e-mail "<id>@example.invalid".
    void addUser(const std::string& id);

    // Runs the function as a job of the database strand and waits for it; exceptions are
    // rethrown as std::runtime_error with their text.
    void onDatabaseStrand(const std::function<void()>& body);
    // Stores the row directly (the writer, on the strand); returns it with its id.
    TesselUserAccount insertRow(TesselUserAccount account);
    // The machine user's row read through the test's own connection; false when none.
    bool readRow(const std::string& machineUser, ZTL::UserAccount& row);
    size_t accountRows() { return _db->rowCount("ZTL_UserAccount"); }

    template <class T>
    static T await(const RefPtr<Promise<T>>& promise) {
        ZT::test::WaitForPromise(promise, "the accounts request");
        EXPECT_TRUE(promise->resolved()) << promise->error().message;
        return promise->resolved() ? promise->getResult() : T();
    }
    template <class T>
    static PromiseError awaitFailure(const RefPtr<Promise<T>>& promise) {
        ZT::test::WaitForPromise(promise, "the accounts request");
        EXPECT_TRUE(promise->rejected());
        return promise->error();
    }

    TesselServer& server();
    // The started service; null without a composition.
    ServiceHarness* harness() { return _harness.get(); }

    IdentityServiceStandIn _identity;
    std::unique_ptr<TestDatabase> _db;
    std::shared_ptr<ManualTaskClock> _clock;

  private:
    void writeEndpointConfig(const std::string& variation, const std::string& token);

    std::shared_ptr<ServiceComposition> _composition;
    std::unique_ptr<SessionSigningKey> _key;
    std::unique_ptr<TesselServer> _server;
    std::unique_ptr<ServiceHarness> _harness;
};

}  // namespace test
}  // namespace ZT
