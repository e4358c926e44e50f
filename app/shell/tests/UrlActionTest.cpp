/*
 * Table-driven tests of how launch URL text becomes an action object. The factory turns the text
 * into an action or null, kindOf reduces that result to an enum value, and the parameterized test
 * compares it with the row's expectation. A last test executes an install action whose id is
 * empty, because that error appears at execution and not at creation.
 */
#include "app/shell/UrlAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

using ZT::UrlAction;
using ZT::UrlActionFactory;

namespace {

enum class Kind { kNone, kInstall, kIdentity, kAbortLogin, kOpen, kShowProduct };

// Tries the concrete types by dynamic_cast, one after another. Null and an action of an unlisted
// type both give kNone, so a kNone row alone does not prove that the factory returned null.
Kind kindOf(const UrlAction* action) {
    if (action == nullptr) {
        return Kind::kNone;
    }
    if (dynamic_cast<const ZT::InstallUrlAction*>(action)) {
        return Kind::kInstall;
    }
    if (dynamic_cast<const ZT::IdentityUrlAction*>(action)) {
        return Kind::kIdentity;
    }
    if (dynamic_cast<const ZT::AbortLoginUrlAction*>(action)) {
        return Kind::kAbortLogin;
    }
    if (dynamic_cast<const ZT::ShowProductUrlAction*>(action)) {
        return Kind::kShowProduct;
    }
    return dynamic_cast<const ZT::OpenAction*>(action) ? Kind::kOpen : Kind::kNone;
}

struct UrlCase {
    // Becomes the test name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    const char* text;
    Kind kind;
};

class FactoryTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FactoryTest, ChoosesTheActionByTheFirstPathSegment) {
    std::unique_ptr<UrlAction> action(UrlActionFactory::CreateActionForUrl(GetParam().text));
    EXPECT_EQ(kindOf(action.get()), GetParam().kind) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, FactoryTest,
    ::testing::Values(
        UrlCase{"quotedOpen", "\"qvapp://localhost/open?source=a&version=1\"", Kind::kOpen},
        UrlCase{"leadingQuoteOnly", "\"qvapp://localhost/open", Kind::kOpen},
        UrlCase{"upperCaseSegment", "qvapp://localhost/OPEN", Kind::kOpen},
        UrlCase{"installWithoutId", "qvapp://localhost/install", Kind::kNone},
        UrlCase{"installEmptyId", "qvapp://localhost/install?id=", Kind::kInstall},
        UrlCase{"installWithId", "qvapp://localhost/install?id=net.veltro.x", Kind::kInstall},
        UrlCase{"threeSlashes", "qvapp:///abortlogin", Kind::kAbortLogin},
        UrlCase{"identity", "qvapp://localhost/identity/v1/veltro?code=c&state=s", Kind::kIdentity},
        UrlCase{"product", "qvapp://localhost/product?id=com.tarnby.brush", Kind::kShowProduct},
        UrlCase{"productWithoutId", "qvapp://localhost/product", Kind::kNone},
        UrlCase{"productEmptyId", "qvapp://localhost/product?id=", Kind::kNone},
        UrlCase{"hostIsNotTheAction", "qvapp://install?id=X", Kind::kNone},
        UrlCase{"unknownSegment", "qvapp://localhost/format?disk=1", Kind::kNone},
        UrlCase{"otherScheme", "https://localhost/open", Kind::kNone},
        UrlCase{"empty", "", Kind::kNone}, UrlCase{"onlyQuotes", "\"\"", Kind::kNone},
        UrlCase{"schemeOnly", "qvapp://", Kind::kNone},
        UrlCase{"garbage", "qvapp://%%%/\x01\xff open", Kind::kNone}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST(InstallUrlActionTest, AnEmptyIdThrowsBeforeReachingTheController) {
    std::unique_ptr<UrlAction> action(
        UrlActionFactory::CreateActionForUrl("qvapp://localhost/install?id="));
    // Stops here on null, since execute() is called through the pointer next.
    ASSERT_NE(action, nullptr);
    try {
        action->execute();
        // Reached only when execute() returns normally; FAIL then leaves the test.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "URL is missing a content identifier");
    }
}

}  // namespace
