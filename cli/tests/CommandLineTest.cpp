/*
 * Checks the parts of qv1 that need no service: how the command line is split, how results become
 * exit statuses, and how service and product data are formatted. The functions are called directly
 * with values made up in the test, and whole strings are compared where the layout matters to
 * those who read the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ProductHelper.h"
#include "cli/Qv1Main.h"
#include "cli/ServiceCommands.h"
#include "messaging/client/ProductAPI.h"
#include "model/ProductData.h"

namespace {

// One command line and what SplitCommandLine must make of it: the module keyword and the words
// left for its action.
struct SplitCase {
    std::vector<const char*> argv;
    std::string module;
    std::vector<std::string> args;
};

// Actions get the words after their keyword without the global options and their values,
// wherever those stand.
TEST(CommandLineTest, GlobalOptionsAndTheirValuesNeverReachTheAction) {
    // In "-jo f.txt" the bundled o takes the next word as its value, while in "-jof.txt" it takes
    // the rest of the same word. "-xj" mixes both kinds: the global j is removed and "-x" stays
    // for the action. Words after "--" are passed on with it. Without a module keyword both
    // results are empty.
    const SplitCase cases[] = {
        {{"qv1", "product", "info", "quelt"}, "product", {"info", "quelt"}},
        {{"qv1", "-j", "product", "info", "quelt"}, "product", {"info", "quelt"}},
        {{"qv1", "product", "list", "-o", "f.txt"}, "product", {"list"}},
        {{"qv1", "product", "list", "--output=f.txt", "-n", "x"}, "product", {"list", "-n", "x"}},
        {{"qv1", "-jo", "f.txt", "service", "info", "--isrunning"}, "service", {"info", "--isrunning"}},
        {{"qv1", "service", "info", "-jof.txt"}, "service", {"info"}},
        {{"qv1", "--pause", "product", "-x", "list", "-xj"}, "product", {"list", "-x"}},
        {{"qv1", "--output", "o", "--json", "--version", "-h"}, "", {}},
        {{"qv1", "--bogus"}, "", {}},
        {{"qv1", "--module", "service", "info"}, "service", {"info"}},
        {{"qv1", "product", "info", "--", "-odd"}, "product", {"info", "--", "-odd"}},
    };
    for (const SplitCase& c : cases) {
        const qv1::CommandWords words =
            qv1::SplitCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        // argv[1] labels a failure, so every case needs at least one word after the program name.
        EXPECT_EQ(words.module, c.module) << c.argv[1];
        EXPECT_EQ(words.args, c.args) << c.argv[1];
    }
}

// A process status keeps the low eight bits: -1 becomes 255 and -2 becomes 254. 256 and 512 would
// become 0 and look like success, so they are turned into 1; 257 gives 1 by itself.
TEST(CommandLineTest, FailuresNeverExitZero) {
    const struct {
        int result;
        int status;
    } cases[] = {{0, 0}, {1, 1}, {-1, 255}, {-2, 254}, {255, 255}, {256, 1}, {512, 1}, {257, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(qv1::ExitStatusForResult(c.result), c.status) << c.result;
    }
}

// The text form ends without a line feed, and the JSON members come in alphabetical order. With no
// reset notice set, neither form mentions the database reset.
TEST(ServiceInfoTest, FormatsTextAndJson) {
    ZTL::SessionInfo info;
    info.serviceVersion = "3.1.2";
    info.apiVersion = "2.0";
    info.buildStamp = "B42";
    info.dbVersion = "7";
    info.serviceVariation = "production";
    EXPECT_EQ(qv1::ServiceInfoCommand::formatServerInfo(info, false),
              "Veltro Service\n"
              "----------------------------- \n"
              "Version:       3.1.2\n"
              "API:           2.0\n"
              "Buildstamp:    B42\n"
              "Schema:        7\n"
              "Class:         production");
    EXPECT_EQ(qv1::ServiceInfoCommand::formatServerInfo(info, true),
              R"({"api":"2.0","buildstamp":"B42","class":"production","schema":"7","version":"3.1.2"})");
}

TEST(ServiceInfoTest, ADatabaseThatStartedEmptyIsSaidInBothForms) {
    ZTL::SessionInfo info;
    info.serviceVersion = "3.1.2";
    info.apiVersion = "2.0";
    info.buildStamp = "B42";
    info.dbVersion = "7";
    info.serviceVariation = "production";
    info.dbResetNotice = "started empty; the damaged file is '/x/products.db-1-db.bak'";
    const std::string text = qv1::ServiceInfoCommand::formatServerInfo(info, false);
    EXPECT_NE(text.find("\nDatabase:      started empty; the damaged file is "
                        "'/x/products.db-1-db.bak'"),
              std::string::npos)
        << text;
    // The text searched for ends before the path, because picojson writes its slashes as "\/".
    EXPECT_NE(qv1::ServiceInfoCommand::formatServerInfo(info, true)
                  .find(R"("databaseReset":"started empty; the damaged file is )"),
              std::string::npos);
}

TEST(ProductHelperTest, NicknamesInAnyCaseAndTheFriendlyForm) {
    EXPECT_EQ(qv1::ProductHelper::getIdentifierFromFriendlyName("QuElT"), "com.tarnby.quelt");
    EXPECT_EQ(qv1::ProductHelper::getIdentifierFromFriendlyName("lumen"),
              "com.tarnby.optics.lumen");
    // A full identifier is not a nickname, so the answer is empty rather than the same text.
    EXPECT_EQ(qv1::ProductHelper::getIdentifierFromFriendlyName("com.tarnby.quelt"), "");

    // Product values are set as text, and the friendly form turns two of them into booleans:
    // install state "2" gives true for isInstalled, and "0" gives false further down.
    ZTL::ProductData product;
    product.SetValue("identifier", "com.tarnby.quelt");
    product.SetValue("version", "2.1");
    product.SetValue("display_name", "Quelt");
    product.SetValue("suite_identifier", "com.tarnby.suite");
    product.SetValue("install_state", "2");
    product.SetValue("upgrade_available_flag", "1");
    EXPECT_EQ(picojson::value(qv1::ProductHelper::createFriendlyJsonRep(product)).serialize(),
              R"({"displayName":"Quelt","hasUpdates":true,"identifer":"com.tarnby.quelt",)"
              R"("isInstalled":true,"parentIdentifier":"com.tarnby.suite","version":"2.1"})");
    product.SetValue("install_state", "0");
    // A flag that is absent must read as false, just as one that is not set.
    product.ClearValue("upgrade_available_flag");
    const picojson::object plain = qv1::ProductHelper::createFriendlyJsonRep(product);
    EXPECT_FALSE(plain.at("isInstalled").get<bool>());
    EXPECT_FALSE(plain.at("hasUpdates").get<bool>());
}

}  // namespace
