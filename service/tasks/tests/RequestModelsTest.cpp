/*
 * Checks how the three task request models read JSON text, mostly through tables with a fresh
 * request for each case. The models differ in strictness: a deployment request accepts all the
 * texts tried here and falls back to defaults, while uninstall and upload requests are refused
 * when a required member is absent, empty or of the wrong type. Reading into the same object twice
 * is tested separately, because what survives from the first read differs by member.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/UninstallRequest.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"

using namespace ZT;

TEST(DeploymentRequestRead, MembersByTheirJsonType) {
    struct Case {
        const char* json;
        // The type is matched without regard to case: "INSTALL" gives 1, "Update" 2 and "download"
        // 3. An unknown word such as "repair", or a number, leaves a new request at 0.
        int32_t type;
        // A value of the wrong JSON type counts as absent, so the identifier 7 reads as "".
        const char* identifier;
        const char* criteria;
        // The folder is kept for a download and dropped for an install: the same "/x" reads back
        // as "/x" in one case and "" in the other.
        const char* folder;
        // Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12.
        // 9223372036854775808, one above the largest int64_t, gives INT64_MAX, but 1e300 gives 0,
        // as does the string "12".
        int64_t eventStreamRequestId;
        // Cleanup defaults to true and keeping versions to false, and only real JSON booleans
        // change them: the string "false" leaves cleanup on, and the number 1 does not turn
        // keeping on.
        bool cleanup;
        bool keep;
    } cases[] = {
        {R"({"package_identifier":"com.tarnby.quelt","deployment_type":"Update"})", 2,
         "com.tarnby.quelt", "*", "", 0, true, false},
        {R"({"deployment_type":"INSTALL","package_content_folder":"/x"})", 1, "", "*", "", 0, true,
         false},
        {R"({"deployment_type":"download","package_content_folder":"/x"})", 3, "", "*", "/x", 0,
         true, false},
        {R"({"deployment_type":"repair"})", 0, "", "*", "", 0, true, false},
        {R"({"deployment_type":1})", 0, "", "*", "", 0, true, false},
        {R"({"eventStreamRequestId":12.9})", 0, "", "*", "", 12, true, false},
        {R"({"eventStreamRequestId":-12.9})", 0, "", "*", "", -12, true, false},
        {R"({"eventStreamRequestId":"12"})", 0, "", "*", "", 0, true, false},
        {R"({"eventStreamRequestId":1e300})", 0, "", "*", "", 0, true, false},
        {R"({"eventStreamRequestId":9223372036854775808})", 0, "", "*", "", INT64_MAX, true, false},
        {R"({"version_criteria":">=2023","package_identifier":7})", 0, "", ">=2023", "", 0, true,
         false},
        {R"({"cleanup_oncompletion":false,"keep_existing_versions":true})", 0, "", "*", "", 0,
         false, true},
        {R"({"cleanup_oncompletion":"false","keep_existing_versions":1})", 0, "", "*", "", 0, true,
         false},
    };
    for (const auto& c : cases) {
        DeploymentRequest request;
        // The read succeeds even when no member is usable, so callers cannot take true to mean
        // that an identifier or type was given.
        EXPECT_TRUE(request.initWithJson(c.json)) << c.json;
        EXPECT_EQ(request.getDeploymentType(), c.type) << c.json;
        EXPECT_EQ(request.getIdentifier(), c.identifier) << c.json;
        EXPECT_EQ(request.getVersionCriteria().getQuery(), c.criteria) << c.json;
        EXPECT_EQ(request.getPackageContentFolder(), c.folder) << c.json;
        EXPECT_EQ(request.getEventStreamRequestId(), c.eventStreamRequestId) << c.json;
        EXPECT_EQ(request.getCleanupOnCompletion(), c.cleanup) << c.json;
        EXPECT_EQ(request.getKeepExistingVersions(), c.keep) << c.json;
        // Unlike the other two models, a deployment request has no cancel flag after reading; code
        // that needs one must set it.
        EXPECT_TRUE(request.getCancelFlag().isNull());
        EXPECT_FALSE(request.getRequestPeer().isKnown());
    }
}

TEST(DeploymentRequestRead, ASecondReadClearsTheIdentifierAndKeepsTheRest) {
    DeploymentRequest request;
    ASSERT_TRUE(request.initWithJson(
        R"({"package_identifier":"net.veltro.vexa","deployment_type":"install",)"
        R"("client_pid":77,"username":"ada"})"));
    EXPECT_EQ(request.getIdentifier(), "net.veltro.vexa");
    EXPECT_EQ(request.getClientSession().GetValue("username"), "ada");
    // The second text has no identifier and an unknown type. The identifier is cleared, but the
    // type stays at install from the first read, where a new request would have 0.
    ASSERT_TRUE(request.initWithJson(R"({"deployment_type":"nonsense"})"));
    EXPECT_EQ(request.getIdentifier(), "");
    EXPECT_EQ(request.getDeploymentType(), DeploymentRequest::kInstall);
    // A session member of the wrong type does not make the request unusable.
    EXPECT_TRUE(request.initWithJson(R"({"package_identifier":"a","clientInfo":5})"));
    EXPECT_EQ(request.getIdentifier(), "a");
}

TEST(UninstallRequestRead, IdentifierDecidesAndTestMustBeAnObject) {
    struct Case {
        const char* json;
        bool accepted;
        // A bad "test" member refuses the whole request, and the identifier then reads as ""
        // although the text gave "a".
        const char* identifier;
        // The criteria can survive a refusal: {"version":"2"} lacks an identifier and is refused,
        // yet the query reads "2". Callers must therefore go by the return value, not by the
        // getters.
        const char* criteria;
        // Counts the direct members of "test", so {"case":"x","n":1} gives 2. An empty object is
        // accepted and gives 0, the same as no "test" at all.
        size_t testMembers;
    } cases[] = {
        {R"({"identifier":"com.tarnby.quelt"})", true, "com.tarnby.quelt", "*", 0},
        {R"({"identifier":"a","version":"1.2","eventStreamRequestId":4})", true, "a", "1.2", 0},
        {R"({"identifier":"a","test":{"case":"x","n":1}})", true, "a", "*", 2},
        {R"({"identifier":"a","test":{}})", true, "a", "*", 0},
        {R"({"identifier":""})", false, "", "*", 0},
        {R"({"version":"2"})", false, "", "2", 0},
        {R"({"identifier":5})", false, "", "*", 0},
        {R"({"identifier":"a","test":"yes"})", false, "", "*", 0},
        {R"({"identifier":"a","test":[1]})", false, "", "*", 0},
        {R"({"identifier":"a","test":null})", false, "", "*", 0},
    };
    for (const auto& c : cases) {
        UninstallRequest request;
        EXPECT_EQ(request.initWithJson(c.json), c.accepted) << c.json;
        EXPECT_EQ(request.getIdentifier(), c.identifier) << c.json;
        EXPECT_EQ(request.getVersionCriteria().getQuery(), c.criteria) << c.json;
        EXPECT_EQ(request.getTest().Size(), c.testMembers) << c.json;
        // The flag exists and is unset even after a refused read. A null flag must end the test
        // here because the next line dereferences it.
        ASSERT_FALSE(request.getCancelFlag().isNull());
        EXPECT_FALSE(request.getCancelFlag()->get());
    }

    // A test object read twice replaces its members rather than failing on the repeat.
    UninstallRequest request;
    ASSERT_TRUE(request.initWithJson(R"({"identifier":"a","test":{"case":"x"}})"));
    ASSERT_TRUE(request.initWithJson(R"({"identifier":"a","test":{"case":"y"}})"));
    EXPECT_EQ(request.getTest().Size(), 1u);
}

TEST(UploadSupportPackageRequestRead, MachineUserAndPathAreRequired) {
    struct Case {
        const char* json;
        // The message, email and event stream id are optional. An empty user or path is refused
        // just like an absent one, and a user given as an array is not unwrapped.
        bool accepted;
    } cases[] = {
        {R"({"useracct_machineUSER":"ada","pathToPackage":"/tmp/p.zip"})", true},
        {R"({"useracct_machineUSER":"ada","pathToPackage":"/tmp/p.zip","message":"m",)"
         R"("email":"e@x","eventStreamRequestId":3})",
         true},
        {R"({"useracct_machineUSER":"ada"})", false},
        {R"({"useracct_machineUSER":"","pathToPackage":"/tmp/p.zip"})", false},
        {R"({"pathToPackage":"/tmp/p.zip"})", false},
        {R"({"useracct_machineUSER":"ada","pathToPackage":""})", false},
        {R"({"useracct_machineUSER":["ada"],"pathToPackage":"/tmp/p.zip"})", false},
    };
    for (const auto& c : cases) {
        UploadSupportPackageRequest request;
        EXPECT_EQ(request.initWithJson(c.json), c.accepted) << c.json;
        ASSERT_FALSE(request.getCancelFlag().isNull());
    }
    // Uses a new request to check that each member lands in its own getter, as the table above
    // compares just the verdict.
    UploadSupportPackageRequest request;
    ASSERT_TRUE(request.initWithJson(
        R"({"useracct_machineUSER":"ada","pathToPackage":"/tmp/p.zip","message":"m",)"
        R"("email":"e@x","eventStreamRequestId":3,"zt.peer.uid":0})"));
    EXPECT_EQ(request.getMachineUser(), "ada");
    EXPECT_EQ(request.getPathToPackage(), "/tmp/p.zip");
    EXPECT_EQ(request.getMessage(), "m");
    EXPECT_EQ(request.getEmail(), "e@x");
    EXPECT_EQ(request.getEventStreamRequestId(), 3);
    EXPECT_FALSE(request.getRequestPeer().isKnown());  // the peer never comes from JSON
    // The peer has to be set by code through this setter; its first argument is what getUid()
    // returns.
    request.setRequestPeer(RequestPeer(1000, 55));
    EXPECT_EQ(request.getRequestPeer().getUid(), 1000u);
}
