#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "testing/FakeSignedSession.h"
#include "testing/HttpTestServer.h"
#include "testing/TestCertificates.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

// The maker's package configuration service over TLS on loopback: GET "<baseUrl>" +
// "qva_push_messages.json" answers a push-message document whose "messages" array is signed with
// a key made for the test, in the shape the test asks for. While it runs, the process trusts its
// test authority and checks signed documents with its key; both are put back by stop.
class FakeConfigurationService {
  public:
    static constexpr const char* kPushMessagesFile = "qva_push_messages.json";

    enum class Shape {
        Signed,           // signed over the canonical text of the array as served
        SwappedMembers,   // signed over the array with the first message's first two members swapped
        Reindented,       // signed, served re-indented with spaces
        UnicodeEscapes,   // signed, served with every non-ASCII character as a \u escape
        Unsigned,         // no "signature" member
        WithoutMessages,  // no "messages" member, a signature that verifies nothing
        NotFound,         // 404
        ArrayBody,        // the messages array itself as the body
    };

    explicit FakeConfigurationService(int keyBits = 2048);
    ~FakeConfigurationService();
    FakeConfigurationService(const FakeConfigurationService&) = delete;
    FakeConfigurationService& operator=(const FakeConfigurationService&) = delete;

    // With a new authority in the test's root. Inline, so that a program using the other start
    // needs no test root.
    void start() { start(TestCertificates::Create(TestRoot::makeFolder("config-service-tls"))); }
    // Serves with these certificates (an authority shared with other stand-ins).
    void start(const TestCertificates& certificates);
    // Hears every request (see HttpTestServer::observe); call after start.
    void observe(HttpTestObserver observer);
    void stop();

    // Ends in "/".
    std::string baseUrl() const;
    // baseUrl + kPushMessagesFile + the query the service sends.
    std::string pushMessagesUrl(const std::string& query = "") const;

    void serve(const json::Array& messages, Shape shape = Shape::Signed);
    // The body served for the current script.
    std::string body() const;

    // The decoded query of every request of the document, in arrival order.
    std::vector<std::map<std::string, std::string>> queries() const;
    const SessionSigningKey& key() const { return _key; }

  private:
    HttpTestResponse answer() const;

    SessionSigningKey _key;
    std::unique_ptr<HttpTestServer> _server;
    TestCertificates _certificates;
    std::string _previousCaFile;
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace test
}  // namespace ZT
