/*
 * Compares the exact compact JSON that a configuration writes, once with blank fields and once
 * with all of them filled, so a change in key order, nesting or blanking shows up as a text
 * difference. Both cases go through jsonOf, and the filled one then reads the two secrets back to
 * show that writing left them in place.
 */
#include "app/controller/TesselServiceWebConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "testing/CompactJson.h"

namespace {

std::string jsonOf(const ZT::TesselServiceWebConfig& config) {
    json::Object object;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(config.populateJsonObject(object));
    return ZT::test::CompactJson(SerializableJsonObject(object).toJson());
}

// The page's form, keys in order; the client secret and the token are always written empty.
TEST(TesselServiceWebConfigTest, WritesThePagesFormWithoutSecrets) {
    ZT::TesselServiceWebConfig empty;
    // Cleared by hand so the expected "" does not depend on the field's default.
    empty.serviceVariation.clear();
    EXPECT_EQ(jsonOf(empty),
              R"({"endpoint":{"qv":{"urlIdP":"","urlStore":"","urlProfile":"","o2ClientId":"",)"
              R"("o2ClientSec":""},"serviceVariation":"","authToken":""}})");

    ZT::TesselServiceWebConfig filled;
    filled.urlIdP = "https://idp";
    filled.urlStore = "https://store";
    filled.urlProfile = "https://profile";
    filled.o2ClientId = "client";
    filled.o2ClientSec = "secret";
    filled.serviceVariation = "qa";
    filled.authToken = "token";
    EXPECT_EQ(jsonOf(filled),
              R"({"endpoint":{"qv":{"urlIdP":"https://idp","urlStore":"https://store",)"
              R"("urlProfile":"https://profile","o2ClientId":"client","o2ClientSec":""},)"
              R"("serviceVariation":"qa","authToken":""}})");
    // The values stay for the application's own use.
    EXPECT_EQ(filled.o2ClientSec, "secret");
    EXPECT_EQ(filled.authToken, "token");
}

}  // namespace
