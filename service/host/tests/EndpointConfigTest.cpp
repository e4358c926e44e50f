/*
 * Writes signed configuration files into the service support folder, loads them back and compares
 * the result with the built-in production values. A test builds an endpoint object, signs its
 * serialised text with the fixture's key, wraps both in a root object and passes the written path
 * to the loader. A file is taken up only if signature and member types both hold; otherwise the
 * whole configuration falls back to defaults. The installed verification key, the files in the
 * support folder and the published server instance are shared state that outlives a single
 * statement, so the order of steps matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "foundation/FileActionHelper.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "service/host/EndpointConfig.h"
#include "service/host/EndpointConfigSource.h"
#include "service/host/TesselServer.h"
#include "service/host/SessionKey.h"
#include "foundation/SignedJson.h"
#include "testing/FakeSignedSession.h"

using Plenora::EndpointConfig;
using ZT::test::SessionSigningKey;

namespace {

// A verification key made at test time, installed for this process.
class EndpointConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { Plenora::SignedJsonVerifyKey::set(_key.publicKeyPem()); }
    void TearDown() override { Plenora::SignedJsonVerifyKey::set(""); }

    // Signs the endpoint serialised on its own. Inside the document the same object is nested one
    // tab deeper, so the signed text is not a byte-for-byte slice of the file.
    std::string sign(const json::Object& endpoint) const {
        return _key.signBase64(json::Writer::ToString(endpoint));
    }

    // Replaces any earlier config file, since each call writes to the same path. The temporary
    // stream is destroyed at the end of its statement, which flushes and closes the file before
    // the path is returned.
    static std::string writeConfig(const std::string& text) {
        const std::string folder = ZT::ServiceSupportFolder();
        ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
        const std::string path = folder + "/" + EndpointConfig::kFileName;
        std::ofstream(path) << text;
        return path;
    }

    // Takes the signature separately from the endpoint so that a test can pair an object with a
    // signature that does not belong to it.
    static std::string document(const json::Object& endpoint, const std::string& signature) {
        json::Object root;
        root["endpoint"] = endpoint;
        root["signature"] = json::String(signature);
        return json::Writer::ToString(root);
    }

    static EndpointConfig load(const std::string& path) {
        EndpointConfig config;
        // A marker that no expected result contains: seeing "production" after a failed load
        // proves that the loader set the defaults itself, rather than leaving the object
        // untouched.
        config.serviceVariation = "not loaded";
        Plenora::LoadEndpointConfig(path, config, nullptr);
        return config;
    }

    // Constructed anew for each test, because gtest creates a fresh fixture object per test; SetUp
    // then installs its public half.
    SessionSigningKey _key;
};

json::Object qaOnly() {
    json::Object endpoint;
    endpoint["variation"] = json::String("qa");
    return endpoint;
}

// Names only two of the six qv members, so the others can be checked for keeping their defaults.
// The order token, variation, qv is part of the signed text.
json::Object fullEndpoint() {
    json::Object qv;
    qv["urlIdP"] = json::String("https://id.example.invalid");
    qv["o2ClientId"] = json::String("client");
    json::Object endpoint;
    endpoint["token"] = json::String("secret-token");
    endpoint["variation"] = json::String("stage");
    endpoint["qv"] = qv;
    return endpoint;
}

// The URLs are compared with a freshly constructed object, while variation, token and client pair
// are literals, so changing those built-in values makes this helper fail.
void expectDefaults(const EndpointConfig& config, const std::string& what) {
    const EndpointConfig defaults;
    EXPECT_EQ(config.serviceVariation, "production") << what;
    EXPECT_EQ(config.authToken, "") << what;
    EXPECT_EQ(config.urlIdP, defaults.urlIdP) << what;
    EXPECT_EQ(config.urlIdSc, defaults.urlIdSc) << what;
    EXPECT_EQ(config.urlStore, defaults.urlStore) << what;
    EXPECT_EQ(config.urlProfile, defaults.urlProfile) << what;
    EXPECT_EQ(config.o2ClientId, "5A1C7E30-9B42-4D86-A1F9-3E7B02C65D84") << what;
    EXPECT_EQ(config.o2ClientSec, "C84E2A91-6F07-4B3D-9E58-0D2A7C1B94F6") << what;
}

TEST_F(EndpointConfigTest, WithoutAFileTheBuiltInProductionValuesApply) {
    // There must be no file at this path when the test runs; later tests write one and TearDown
    // does not delete it.
    const EndpointConfig config = load(ZT::ServiceSupportFolder() + "/endpoint.config");
    expectDefaults(config, "no file");
    json::Object web;
    ASSERT_TRUE(config.populateJsonObject(web));
    // An exact text comparison: member order, tabs and line breaks count as well as the values.
    EXPECT_EQ(json::Writer::ToString(web),
              "{\n\t\"authToken\" : \"\",\n\t\"serviceVariation\" : \"production\",\n"
              "\t\"endpointUrl\" : \"https://www.tarnby.invalid\",\n\t\"qv\" : {\n"
              "\t\t\"urlIdP\" : \"https://identity.tarnby.invalid\",\n"
              "\t\t\"urlIdSc\" : \"https://identity-api.tarnby.invalid\",\n"
              "\t\t\"urlStore\" : \"https://store.tarnby.invalid\",\n"
              "\t\t\"urlProfile\" : \"identity.tarnby.invalid\",\n"
              "\t\t\"o2ClientId\" : \"5A1C7E30-9B42-4D86-A1F9-3E7B02C65D84\",\n"
              "\t\t\"o2ClientSec\" : \"C84E2A91-6F07-4B3D-9E58-0D2A7C1B94F6\"\n\t}\n}");
    // Built-in addresses are reserved names that can never reach a real host.
    for (const std::string& url : {config.urlIdP, config.urlIdSc, config.urlStore}) {
        EXPECT_NE(url.find(".invalid"), std::string::npos) << url;
    }
}

TEST_F(EndpointConfigTest, SignedFileReplacesOnlyTheFieldsItNames) {
    EndpointConfig qa = load(writeConfig(document(qaOnly(), sign(qaOnly()))));
    EXPECT_EQ(qa.serviceVariation, "qa");
    // Puts back the one field the file changed, so the helper can check that all its other fields
    // stayed at their defaults.
    qa.serviceVariation = "production";
    expectDefaults(qa, "the rest of a qa file");

    const EndpointConfig full = load(writeConfig(document(fullEndpoint(), sign(fullEndpoint()))));
    EXPECT_EQ(full.authToken, "secret-token");
    EXPECT_EQ(full.serviceVariation, "stage");
    EXPECT_EQ(full.urlIdP, "https://id.example.invalid");
    EXPECT_EQ(full.o2ClientId, "client");
    // The signed qv object is present but has no urlStore, so qv is merged member by member and
    // not replaced as a whole.
    EXPECT_EQ(full.urlStore, EndpointConfig().urlStore);
}

TEST_F(EndpointConfigTest, AnyFileThatIsNotSignedAsItStandsLeavesEveryDefault) {
    const json::Object endpoint = fullEndpoint();
    const std::string signature = sign(endpoint);
    const std::string good = document(endpoint, signature);

    std::string changed = good;
    // Turns "secret-token" into "Secret-token": still valid JSON of the same length, so only the
    // signature check can reject it.
    changed[changed.find("secret-token")] = 'S';

    // Same members and values, but variation now precedes token, so the serialised text differs
    // from what was signed.
    json::Object reordered;
    reordered["variation"] = endpoint["variation"];
    reordered["token"] = endpoint["token"];
    reordered["qv"] = endpoint["qv"];

    // This object and stringQv are signed correctly in the table below, so their rejection comes
    // from the member type alone. The valid "stage" variation beside the bad member must be
    // dropped too.
    json::Object numericToken = endpoint;
    numericToken["token"] = json::Number(5);
    json::Object stringQv = endpoint;
    stringQv["qv"] = json::String("x");

    SessionSigningKey stranger;
    const std::string strangerSignature = stranger.signBase64(json::Writer::ToString(endpoint));

    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"one changed character", changed},
        {"members reordered", document(reordered, signature)},
        {"no signature", "{\"endpoint\": {\"variation\": \"qa\"}}"},
        {"empty signature", document(endpoint, "")},
        {"signature of another key", document(endpoint, strangerSignature)},
        {"array root", "[" + good + "]"},
        {"not JSON", "endpoint = qa"},
        {"endpoint a string", "{\"endpoint\": \"qa\", \"signature\": \"" + signature + "\"}"},
        {"token a number", document(numericToken, sign(numericToken))},
        {"qv a string", document(stringQv, sign(stringQv))},
        {"signature a number", "{\"endpoint\": {}, \"signature\": 7}"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the previous file and loads into a new object, so nothing carries
        // over; the name identifies the case in a failure message.
        expectDefaults(load(writeConfig(c.text)), c.name);
    }
}

TEST_F(EndpointConfigTest, FailedReadingLeavesTheDefaultsWhoeverCallsIt) {
    // The variation and token of an unsigned object are read first; none of it may remain.
    json::Object root;
    root["endpoint"] = fullEndpoint();
    root["signature"] = json::String("AAAA");
    EndpointConfig config;
    // Starts away from the default, so the check below shows that a failed read resets earlier
    // values as well as discarding the new ones.
    config.serviceVariation = "qa";
    EXPECT_FALSE(config.initWithJsonObject(root));
    expectDefaults(config, "unsigned object");

    root["signature"] = json::String(sign(fullEndpoint()));
    // The same object accepts a correct signature after the failure, so a rejected read does not
    // block a later one.
    EXPECT_TRUE(config.initWithJsonObject(root));
    EXPECT_EQ(config.serviceVariation, "stage");
}

TEST_F(EndpointConfigTest, VerifyKeyFileCountsOnlyWhenNobodyElseCanWriteIt) {
    Plenora::SignedJsonVerifyKey::set("");  // back to the built-in key, which did not sign
    const std::string path = writeConfig(document(qaOnly(), sign(qaOnly())));
    EXPECT_EQ(load(path).serviceVariation, "production");

    const std::string keyPath = ZT::ServiceSupportFolder() + "/" + Plenora::kVerifyKeyFileName;
    // The key content stays the same from here on; only the mode changes. 0644 lets just the owner
    // write and the key counts, while 0664 adds group write and 0646 adds write for others, and
    // either one brings back "production". The changing results also show that the file's mode is
    // examined again on each load.
    std::ofstream(keyPath) << _key.publicKeyPem();
    ::chmod(keyPath.c_str(), 0644);
    EXPECT_EQ(load(path).serviceVariation, "qa");
    ::chmod(keyPath.c_str(), 0664);
    EXPECT_EQ(load(path).serviceVariation, "production");
    ::chmod(keyPath.c_str(), 0646);
    EXPECT_EQ(load(path).serviceVariation, "production");
}

}  // namespace

namespace {

TEST_F(EndpointConfigTest, SourceReadsThePublishedServersConfiguration) {
    // No server object yet: the built-in configuration.
    EXPECT_EQ(ZT::GetEndpointConfigSource().getServiceVariation(), "production");
    EXPECT_FALSE(ZT::GetEndpointConfigSource().isQaServiceVariation());

    writeConfig(document(qaOnly(), sign(qaOnly())));
    ZT::TesselServer server(0, 0);
    // Loads before publishing, so the source never sees this server with an unread configuration.
    // No path is passed: the server finds the file written above by itself.
    server.loadEndpointConfig();
    ZT::TesselServer::publishInstance(&server);
    EXPECT_EQ(ZT::GetEndpointConfigSource().getServiceVariation(), "qa");
    EXPECT_TRUE(ZT::GetEndpointConfigSource().isQaServiceVariation());
    // The server is a local object published by address, so it must be withdrawn before the test
    // returns. The source then answers from the built-in configuration again, without keeping
    // "qa".
    ZT::TesselServer::publishInstance(nullptr);
    EXPECT_EQ(ZT::GetEndpointConfigSource().getServiceVariation(), "production");
}

}  // namespace
