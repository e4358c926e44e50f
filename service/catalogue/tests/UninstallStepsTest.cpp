/*
 * Exercises the query for uninstall steps: at-once answers for certain applications, rejections
 * for unusable requests, and steps built from the product rows and file paths in the test
 * database. Rows have to be added before the query is sent, because the answer is read from them.
 * The controller answers with a promise, which the tests settle before reading its result or
 * error, except where being resolved on return is the very point.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/taskmodel/UninstallRequest.h"
#include "testing/PromiseWait.h"

using ZT::ProductController;
using ZT::test::CatalogueFixture;
using Steps = ZT::ProductController::UninstallSteps;

namespace {

// Builds the request through its JSON form. The version text may also be a criterion such as
// ">=1.0", which is how the criteria test uses it.
RefPtr<ZT::UninstallRequest> requestFor(const std::string& identifier, const std::string& version) {
    RefPtr<ZT::UninstallRequest> request(new ZT::UninstallRequest);
    json::Object object;
    object["identifier"] = json::String(identifier);
    object["version"] = json::String(version);
    request->initWithJsonObject(object);
    return request;
}

class UninstallStepsTest : public CatalogueFixture {
  protected:
    // Settles the promise: resolved steps as JSON text, or "rejected: " and the message.
    static std::string outcome(const RefPtr<ZT::Promise<Steps>>& promise) {
        ZT::test::WaitForPromise(promise, "the uninstall steps");
        if (promise->rejected()) {
            return "rejected: " + promise->error().message;
        }
        return promise->getResult().toJson();
    }
};

// These identifiers get an answer with canUninstall false and empty steps, although no such
// product was added to the database. The upper-case NET.VELTRO.HALCYON shows that the comparison
// ignores case.
TEST_F(UninstallStepsTest, TheMakersApplicationsAreAnsweredAtOnce) {
    // Hold the database strand: an answer that needed it could not come.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([released] {
                                                released.wait();
                                                return ZT::eJobSuccess;
                                            }),
                                            ProductController::kDatabasePool,
                                            ProductController::kDatabaseStrand, 0);
    for (const char* identifier : {"com.lumbra3d.lumbra", "net.veltro.vexacore", "net.veltro.vexa",
                                   "NET.VELTRO.HALCYON"}) {
        const auto promise = controller->queryUninstallationSteps(requestFor(identifier, "1.0"));
        // If this assertion ends the test early, `release` is destroyed, and an abandoned
        // std::promise makes its future ready, so the waiting job still ends.
        ASSERT_TRUE(promise->resolved()) << identifier;
        EXPECT_EQ(promise->getResult().toJson(),
                  "{\n\t\"canUninstall\" : false,\n\t\"displayName\" : \"\",\n"
                  "\t\"primaryInstaller\" : {\n\t\t\"path\" : \"\",\n\t\t\"args\" : \"\"\n\t},\n"
                  "\t\"filesToRemove\" : [],\n\t\"filesToExecute\" : []\n}")
            << identifier;
    }
    // Lets the waiting job finish, so that the strand can run other work again.
    release.set_value();
}

// A missing request and a request without an identifier both come back as rejected promises rather
// than exceptions, told apart by their messages.
TEST_F(UninstallStepsTest, BadRequestsAreRejected) {
    EXPECT_EQ(outcome(controller->queryUninstallationSteps(RefPtr<ZT::UninstallRequest>())),
              "rejected: request is invalid");
    EXPECT_EQ(outcome(controller->queryUninstallationSteps(RefPtr<ZT::UninstallRequest>(
                  new ZT::UninstallRequest))),
              "rejected: product identifier is empty");
}

TEST_F(UninstallStepsTest, InstalledProductsAreReadFromTheDatabase) {
    ZTL::Product product = ZT::test::TestDatabase::makeProduct("com.tarnby.quelt.corva", "2.0", 1);
    product.displayName = "Quelt Corva";
    // The stored row replaces the local one, because the file paths are attached to the product as
    // the database knows it.
    product = database->addProduct(product);
    database->addFilePaths(product, {"/opt/Quelt/Corva.plugin", "/opt/Quelt/Corva.license"});

    const auto promise =
        controller->queryUninstallationSteps(requestFor("com.tarnby.quelt.corva", "2.0"));
    json::Object steps;
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the uninstall steps"));
    ASSERT_TRUE(promise->resolved()) << promise->error().message;
    promise->getResult().populateJsonObject(steps);
    EXPECT_TRUE(json::Boolean(steps["canUninstall"]).Value());
    EXPECT_EQ(json::String(steps["displayName"]).Value(), "Quelt Corva");
    const json::Array files = steps["filesToRemove"];
    ASSERT_EQ(files.Size(), 2u);
    // The plugin was added first and is expected first, although "Corva.license" would come before
    // it in alphabetical order.
    EXPECT_EQ(json::String(files[0]).Value(), "/opt/Quelt/Corva.plugin");

    // The product is installed, but only as 2.0: a plain version has to match an installed one, so
    // 3.0 is reported as missing.
    EXPECT_EQ(outcome(controller->queryUninstallationSteps(
                  requestFor("com.tarnby.quelt.corva", "3.0"))),
              "rejected: err.prod.product-missing : : {{}}");
}

// A criterion (the command line sends "*" when none is given) names the newest installed version
// it accepts.
TEST_F(UninstallStepsTest, ACriterionTakesTheNewestInstalledVersionItAccepts) {
    // Each version gets its own file path, so the single path in the answer tells which row was
    // chosen: "<2.0" must lead to Corva-1.0, and "*" to Corva-2.0.
    for (const char* version : {"1.0", "2.0"}) {
        ZTL::Product product =
            ZT::test::TestDatabase::makeProduct("com.tarnby.quelt.corva", version, 1);
        product = database->addProduct(product);
        database->addFilePaths(product, {std::string("/opt/Quelt/Corva-") + version});
    }
    const struct {
        const char* criteria;
        const char* file;  // empty: rejected
    } cases[] = {
        {"*", "/opt/Quelt/Corva-2.0"},
        {">=1.0", "/opt/Quelt/Corva-2.0"},
        {"<2.0", "/opt/Quelt/Corva-1.0"},
        {"1.0", "/opt/Quelt/Corva-1.0"},
        {">=3.0", ""},
    };
    for (const auto& c : cases) {
        const auto promise =
            controller->queryUninstallationSteps(requestFor("com.tarnby.quelt.corva", c.criteria));
        ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the uninstall steps"));
        if (*c.file == '\0') {
            // A rejected promise has no steps to read, so the case ends here.
            EXPECT_TRUE(promise->rejected()) << c.criteria;
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not asked of
        // a promise that resolved.
        ASSERT_TRUE(promise->resolved()) << c.criteria << ": " << promise->error().message;
        json::Object steps;
        promise->getResult().populateJsonObject(steps);
        const json::Array files = steps["filesToRemove"];
        ASSERT_EQ(files.Size(), 1u) << c.criteria;
        EXPECT_EQ(json::String(files[0]).Value(), c.file) << c.criteria;
    }
}

}  // namespace
