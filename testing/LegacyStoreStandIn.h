#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/HttpTestServer.h"
#include "testing/TestCertificates.h"

namespace ZT {
namespace test {

// A stand-in for the former maker's legacy account store on a loopback HTTPS server: POST
// ".../store/api/v2/account/login" with the JSON body {"username", "password", "machine_id",
// "machine_name"}, under a production and a beta base URL. It answers 200 with a login reply
// for an account the test added, 403 for a wrong password and 404 for an unknown name; as the
// beta host it first demands basic authorisation with an empty user name and the token as
// password (401 otherwise). Every request is recorded. start() makes the process's HTTP client
// trust the stand-in's test authority; stop() undoes it.
class LegacyStoreStandIn {
  public:
    struct Account {
        std::string password;
        std::string id;
        std::string fullName;
        bool legacySubscriber = false;
        int64_t expiresAt = 2000000000;
    };

    LegacyStoreStandIn();
    ~LegacyStoreStandIn();
    LegacyStoreStandIn(const LegacyStoreStandIn&) = delete;
    LegacyStoreStandIn& operator=(const LegacyStoreStandIn&) = delete;

    void start(const std::string& certificateFolder);
    // Serves with these certificates (an authority shared with other stand-ins).
    void start(const TestCertificates& certificates);
    // Hears every request (see HttpTestServer::observe); call after start.
    void observe(HttpTestObserver observer);
    void stop();
    // The API base URLs ("/account/login" follows).
    std::string productionUrl() const;
    std::string betaUrl() const;

    void addAccount(const std::string& username, const Account& account);
    // The token the beta host demands.
    void setBetaToken(const std::string& token);
    // Every login gets this answer until cleared.
    void setFault(const HttpTestResponse& response);
    void clearFault();

    std::vector<HttpTestRequest> requests() const;

  private:
    HttpTestResponse handle(const HttpTestRequest& request, bool beta);

    std::unique_ptr<HttpTestServer> _server;
    TestCertificates _certificates;
    std::string _previousCaFile;
    mutable std::mutex _mutex;
    std::map<std::string, Account> _accounts;
    std::string _betaToken;
    std::unique_ptr<HttpTestResponse> _fault;
};

}  // namespace test
}  // namespace ZT
