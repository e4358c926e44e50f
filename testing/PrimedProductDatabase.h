#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/ProductData.h"
#include "testing/TestDatabase.h"

namespace ZT {

class ProductController;

namespace test {

class SessionSigningKey;

// A product database primed, as at the service's start-up, with a master product set signed by a
// key made at test time: the key's public half is installed as the verification key, the set is
// dropped where the service looks for an external one (the built-in set no longer verifies), and
// the process-wide product controller primes the shared database with it.
//
// Make it before anything asks for the product controller, once per process.
class PrimedProductDatabase {
  public:
    // The version the test set carries unless asked otherwise: the built-in set's.
    static constexpr const char* kDefaultVersion = "2022.6.2";

    // Throws std::runtime_error when priming fails and std::logic_error when the controller
    // was made before the fixture (it then holds another set).
    explicit PrimedProductDatabase(const std::vector<ZTL::ProductData>& products = builtInProducts(),
                                   const std::string& version = kDefaultVersion);
    ~PrimedProductDatabase();
    PrimedProductDatabase(const PrimedProductDatabase&) = delete;
    PrimedProductDatabase& operator=(const PrimedProductDatabase&) = delete;

    TestDatabase& database() { return *_database; }
    const SessionSigningKey& key() const { return *_key; }
    ProductController& controller() const;

    // ---- Master sets for any test ----

    // The entries of the built-in set, read without checking its signature.
    static std::vector<ZTL::ProductData> builtInProducts();
    // A master set document with the products, signed by the key.
    static std::string signedMasterSet(const SessionSigningKey& key,
                                       const std::vector<ZTL::ProductData>& products,
                                       const std::string& version,
                                       const std::string& releaseNotes = "Test set");
    // Where the service looks for an external master set, and writing one there.
    static std::string externalMasterSetPath();
    static void writeExternalMasterSet(const std::string& text);

  private:
    std::unique_ptr<SessionSigningKey> _key;
    std::unique_ptr<TestDatabase> _database;
};

}  // namespace test
}  // namespace ZT
