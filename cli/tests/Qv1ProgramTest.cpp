// qv1 run as a process under the test's root, against a fake service in the test or a fake
// service program that the launch layer starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/FileActionHelper.h"
#include "foundation/InstanceLock.h"
#include "foundation/json/picojson.h"
#include "messaging/ServiceSocket.h"
#include "platform/launchd/Launchd.h"
#include "platform/launchd/ServiceLaunchControl.h"
#include "testing/FakeService.h"
#include "cli/tests/Qv1Run.h"
#include "testing/Eventually.h"
#include "testing/RunProgram.h"
#include "testing/TestRoot.h"

namespace {

using ZT::test::CannedReply;
using ZT::test::ChildProgram;
using ZT::test::FakeService;
using ZT::test::ProgramResult;
using qv1test::describe;
using qv1test::join;
using qv1test::qv1;
using ZT::test::RunProgram;

// The handshake answer behind most expected texts: 3.1.2 is printed as Version, 2.0 as API, B42 as
// Buildstamp, tessel.db.version 7 as Schema and serviceVariation production as Class.
// Qv1LaunchTest also splices it unquoted into a JSON array, so it has to stay one complete JSON
// object.
const char kHandshake[] =
    R"({"tessel.api.version":"2.0","tessel.session":"tok","tessel.app.version":"3.1.2",)"
    R"("tessel.buildstamp":"B42","tessel.db.version":"7","webConfig":{"serviceVariation":)"
    R"("production","authToken":"a","endpointUrl":"https://e"}})";

// Three products picked so that every filter gives a different answer from a plain list. Quelt has
// state 1 and no flag, Quelt Pro state 2 with the upgrade flag, and lumen state 0 with the update
// flag. Quelt Pro prints "yes" under Installed, yet -i leaves it out and -x keeps it. The order
// matters too, since "quelt" matches two identifiers and info takes the first.
const char kProducts[] = R"({"products":[
    {"identifier":"com.tarnby.quelt","version":"2.1","display_name":"Quelt",
     "suite_identifier":"com.tarnby.suite","install_state":1},
    {"identifier":"com.tarnby.quelt.pro","version":"3.0","display_name":"Quelt Pro",
     "install_state":2,"upgrade_available_flag":"1"},
    {"identifier":"com.tarnby.optics.lumen","version":"1.0",
     "display_name":"A product name longer than thirty characters","install_state":0,
     "update_available_flag":"1"}]})";

// The text output joins path and args with one space, so the entry to execute is expected as
// "/opt/q/pre -x" and the primary uninstaller as "/opt/q/uninstall --all". The displayName has no
// place in that output.
const char kUninstallSteps[] =
    R"({"canUninstall":true,"displayName":"Quelt","primaryInstaller":{"path":"/opt/q/uninstall",)"
    R"("args":"--all"},"filesToExecute":[{"path":"/opt/q/pre","args":"-x"}],)"
    R"("filesToRemove":["/opt/q/lib"]})";

// Starts one qv1 process with these words as its arguments and returns once it has a result, so
// what one call leaves on disk or in the service is there for the next. Tests that need runs to
// overlap use ChildProgram directly.
ProgramResult runQv1(const std::vector<std::string>& words, ChildProgram::Options options = {}) {
    return RunProgram(qv1(words), options);
}

// Reads through stream buffer iterators, which skip no white space and keep NUL bytes; the search
// in /proc/<pid>/environ needs both. A file that cannot be opened gives an empty string instead of
// an error.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The path must contain a slash, because everything before the last one is taken as the folder to
// create. The mode is set by chmod after writing, so the umask of the test run has no say in it.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    ZT::FileActionHelper::CreateFolderIfNotExists(path.substr(0, path.rfind('/')), true);
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before chmod and before any program started later reads it.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Uses lstat, so the entry itself counts whatever its kind: a socket is found as a file is, and a
// symbolic link is found even when its target is gone.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// ---------------------------------------------------------------------------------------------
// Framework: help, overview, dispatch and usage errors

struct FrameworkCase {
    std::vector<std::string> words;
    int status;
    std::vector<std::string> out;  // texts the standard output holds
    std::vector<std::string> err;  // texts the standard error holds
    // Texts that must be absent from standard output. They tell apart help levels that share
    // wording, such as an action's options from its module's list of keywords.
    std::vector<std::string> notOut;
};

// Searched for as one piece, so the blank lines, the rules and the column spacing all have to
// match. The rows for the modules are checked as separate texts, which leaves their order open.
const char kOverview[] = "For more information on a module, run \"qv1 <module> help\".\n\n"
                         "Available service modules:\n\n"
                         "----------------------------------------------------------------------------\n"
                         "Module          Overview\n"
                         "----------------------------------------------------------------------------\n";

// No fake service runs here, so each row must be answered from the command line alone. The
// statuses differ by spelling: the word "help" after a module or action ends with 1, while the
// option --help or -h ends with 0. Action keywords are matched with their case, so INFO is
// refused, but the module word USER is accepted.
TEST(Qv1FrameworkTest, HelpOverviewAndUsageErrors) {
    // Nothing creates the folder "missing", so opening the output file fails. The row that uses it
    // also checks that the action printed nothing to standard output instead.
    const std::string missingFolder = ZT::test::TestRoot::path() + "/missing/out.txt";
    const FrameworkCase cases[] = {
        {{}, 0, {"qv1 -- a tool for interacting with the Veltro service.", kOverview,
                 "package         query, install, uninstall product and content\n",
                 "product         list, query, install, and uninstall products\n",
                 "property        query, set, and remove properties.\n",
                 "user            query, login, logout user\n",
                 "service         query and manage the Veltro service\n"}, {}, {}},
        {{"--bogus"}, 0, {"[module args]", kOverview}, {}, {}},
        {{"nosuch"}, 1, {kOverview}, {"'nosuch' is not a valid service module\n\n"}, {}},
        {{"service"}, 1, {"Available action keywords for 'service': \n"},
         {"[service]: an action keyword is missing.\n"}, {}},
        {{"service", "INFO"}, 1, {"info            get information about the Veltro service\n"},
         {"[service]: 'INFO' is not a supported action keyword.\n"}, {}},
        {{"product", "help"}, 1,
         {"For more information about a module action, run \"qv1 product <action> help\".\n",
          "info            get information about a product\n",
          "list            list products\n"},
         {}, {"uninstallsteps"}},
        {{"--version"}, 0, {"qv1 v1.5 ["}, {}, {}},
        {{"-j", "--version"}, 0, {"[1, 5, \""}, {}, {}},
        {{"-o", missingFolder, "service", "info"}, 1, {},
         {"output file could not be opened for writing\n"}, {"Veltro Service"}},
        {{"product", "info", "-n"}, 1, {}, {"error parsing options: "}, {}},
        {{"product", "info", "a", "b"}, 1, {}, {"error parsing options: "}, {}},
        // Every action lists its options, those bound to positional words included.
        {{"product", "info", "help"}, 1, {"-n, --name", "-v, --product-version"}, {}, {}},
        {{"product", "list", "help"}, 1, {"-n, --name", "-x, --not-installed"}, {}, {}},
        {{"service", "repair", "help"}, 1, {"-f, --force"}, {}, {}},
        {{"package", "download", "help"}, 1, {"-n, --name", "-p, --platform", "-q, --quiet"}, {}, {}},
        {{"property", "set", "help"}, 1, {"-k, --key", "-v, --value", "-u, --user"}, {}, {}},
        {{"user", "login", "help"}, 1, {"-u, --username", "-p, --password"}, {}, {}},
        // Help asked for after a module word is that module's help.
        {{"product", "--help"}, 0,
         {"For more information about a module action, run \"qv1 product <action> help\".\n",
          "list            list products\n"},
         {}, {"qv1 -- a tool", "Available service modules:"}},
        {{"-h", "USER"}, 0, {"Available action keywords for 'user': \n"}, {}, {"[module args]"}},
        // After an action's word, help means that action's options, as "help" there gives.
        {{"property", "get", "--help"}, 0, {"-k, --key", "-u, --user"}, {},
         {"[module args]", "Available action keywords", "has not been set"}},
        {{"package", "query", "--help"}, 0, {"-n, --name", "-p, --platform"}, {},
         {"Available action keywords", "[module args]"}},
        {{"-h", "package", "download", "vexa"}, 0, {"-q, --quiet"}, {},
         {"Available action keywords", "Downloading"}},
        {{"user", "login", "-u", "a@b.c", "-h"}, 0, {"-u, --username", "-p, --password"}, {},
         {"Available action keywords", "Enter password"}},
        {{"service", "info", "--help"}, 0, {"--isrunning"}, {}, {"Available action keywords"}},
        {{"service", "stop", "--help"}, 0, {"Usage:"}, {}, {"Available action keywords"}},
        {{"product", "nosuch", "--help"}, 0, {"Available action keywords for 'product': \n"}, {},
         {}},
        {{"nosuch", "--help"}, 0, {"[module args]", kOverview}, {}, {}},
    };
    // The checks are EXPECT, not ASSERT, so one bad row does not hide the rows after it. As all
    // rows share the same source lines, the joined words are the only thing in a failure message
    // that says which row it was.
    for (const FrameworkCase& c : cases) {
        const ProgramResult r = runQv1(c.words);
        const std::string label = join(c.words);
        EXPECT_TRUE(r.exited(c.status)) << label << "\n" << describe(r);
        for (const std::string& text : c.out) {
            EXPECT_NE(r.out.find(text), std::string::npos) << label << " lacks " << text << "\n"
                                                           << describe(r);
        }
        for (const std::string& text : c.err) {
            EXPECT_NE(r.err.find(text), std::string::npos) << label << " lacks " << text << "\n"
                                                           << describe(r);
        }
        for (const std::string& text : c.notOut) {
            EXPECT_EQ(r.out.find(text), std::string::npos) << label << " has " << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Against a fake service in the test

class Qv1ServiceTest : public ::testing::Test {
  protected:
    // Each test gets its own fake service, and with it a fresh list of received requests. If the
    // start fails, the ASSERT makes the framework skip the test body, so no qv1 run is judged
    // against a service that is absent.
    void SetUp() override {
        _service = std::make_unique<FakeService>(std::vector<CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshake},
            {"/tessel/v1/products/list", ZT::eServerRequestPost, 0, kProducts},
            {"/tessel/v1/products/files", ZT::eServerRequestPost, 0,
             R"({"files":["/opt/quelt/a","/opt/quelt/b"]})"},
            {"/tessel/v1/products/query_uninstall_steps", ZT::eServerRequestPost, 0,
             kUninstallSteps},
        });
        ASSERT_TRUE(_service->start());
    }

    // Picks the requests for one path out of all those the fake recorded, in the order it holds
    // them. Handshakes and product lists are recorded too, so a count for one kind of request has
    // to go through here.
    std::vector<ZT::test::ReceivedRequest> received(const std::string& path) {
        std::vector<ZT::test::ReceivedRequest> out;
        for (const auto& r : _service->received()) {
            if (r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::unique_ptr<FakeService> _service;
};

TEST_F(Qv1ServiceTest, EveryRequestNamesTheTool) {
    const ProgramResult r = runQv1({"product", "info", "quelt"});
    ASSERT_TRUE(r.exited(0)) << describe(r);
    const auto requests = _service->received();
    // Without a lower bound the loop below would pass on an empty list, or on handshakes alone,
    // having checked nothing.
    ASSERT_GE(requests.size(), 3u);  // handshake, list, files
    for (const auto& request : requests) {
        if (request.path == "/tessel/v1/handshake") {
            continue;
        }
        // parse returns an error text, so empty means success. A key that is not there reads as a
        // null value whose text is "null", so a request lacking one of these names fails the
        // comparison rather than being passed over.
        picojson::value content;
        ASSERT_TRUE(picojson::parse(content, request.content).empty()) << request.content;
        EXPECT_EQ(content.get("appidentifier").to_str(), "net.veltro.one.commandline");
        EXPECT_EQ(content.get("appname").to_str(), "qv1 commandline");
        EXPECT_EQ(content.get("appversion").to_str(), "1.5");
    }
}

// Covers both places for -j, after the action and before the module, and a module word in
// capitals. The outputs are compared whole, including the space after the dashes and the
// alphabetical order of the JSON keys.
TEST_F(Qv1ServiceTest, ServiceInfoAsTextJsonAndIsRunning) {
    ProgramResult r = runQv1({"SERVICE", "info"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_EQ(r.out,
              "Veltro Service\n----------------------------- \nVersion:       3.1.2\n"
              "API:           2.0\nBuildstamp:    B42\nSchema:        7\nClass:         production\n");
    r = runQv1({"service", "info", "-j"});
    EXPECT_EQ(r.out,
              R"({"api":"2.0","buildstamp":"B42","class":"production","schema":"7","version":"3.1.2"})"
              "\n");
    r = runQv1({"-j", "service", "info", "--isrunning"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, "true\n");
    // The version line comes first, then the action's output, both into the output file.
    const std::string file = ZT::test::TestRoot::path() + "/info.txt";
    // Standard output has to stay empty, since the version line goes to the file as well. Position
    // 0 for "qv1 v1.5 [" shows that it comes first, and the "]" directly before "Veltro Service"
    // shows that nothing stands between the two.
    r = runQv1({"--version", "service", "info", "-o", file});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(file).find("qv1 v1.5 ["), 0u);
    EXPECT_NE(readFile(file).find("]\nVeltro Service\n"), std::string::npos);
}

// Unlike FrameworkCase, out and err are the entire text of each stream, so an empty string means
// the stream must stay silent. The tests without a service use the same type.
struct ProductCase {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
};

// Builds a row with columns of 30, 10, 10 and 30 characters. A longer cell is neither cut nor
// followed by a space: the 44 characters of lumen's name run straight into "1.0" and push the rest
// of the row to the right. The last column is padded too, so rows end in spaces.
std::string tableRow(const std::string& a, const std::string& b, const std::string& c,
                     const std::string& d) {
    auto pad = [](std::string s, size_t w) { return s.size() < w ? s + std::string(w - s.size(), ' ') : s; };
    return pad(a, 30) + pad(b, 10) + pad(c, 10) + pad(d, 30) + "\n";
}

TEST_F(Qv1ServiceTest, ProductInfoListAndFilters) {
    // The tab counts as one character of the last column, so "Identifier" and the tab are followed
    // by 19 spaces. The rule below has 80 dashes, the sum of the four widths.
    const std::string header = tableRow("Product", "Version", "Installed", "Identifier\t") +
                               std::string(80, '-') + "\n";
    const std::string quelt = tableRow("Quelt", "2.1", "yes", "com.tarnby.quelt");
    const std::string pro = tableRow("Quelt Pro", "3.0", "yes", "com.tarnby.quelt.pro");
    const std::string lumen = tableRow("A product name longer than thirty characters", "1.0",
                                       "no", "com.tarnby.optics.lumen");
    // Compared byte for byte, so the escaped slashes, the spelling of each key and the blank line
    // at the end all count. The files come from a second request, to products/files; the JSON of
    // product list has no such key.
    const std::string detailed =
        "{\n  \"displayName\": \"Quelt\",\n  \"files\": [\n    \"\\/opt\\/quelt\\/a\",\n"
        "    \"\\/opt\\/quelt\\/b\"\n  ],\n  \"hasUpdates\": false,\n"
        "  \"identifer\": \"com.tarnby.quelt\",\n  \"isInstalled\": true,\n"
        "  \"parentIdentifier\": \"com.tarnby.suite\",\n  \"version\": \"2.1\"\n}\n\n";
    // A version may carry an operator: ">=2.0" accepts Quelt 2.1, while a bare "2.0" rejects lumen
    // 1.0. When a nickname was resolved, the error names the full identifier; a name that matches
    // nothing is repeated as typed. For list, "quelt" selects both Quelt products, so adding -x
    // leaves only Quelt Pro.
    const ProductCase cases[] = {
        // Nicknames in any case, first match in the service's order.
        {{"product", "info", "QUELT"}, 0, detailed, ""},
        {{"-j", "product", "info", "quelt"}, 0, detailed, ""},
        {{"product", "info", "-n", "quelt", "-v", ">=2.0"}, 0, detailed, ""},
        {{"product", "info", "lumen", "-v", "2.0"}, 1, "",
         "No products found that match 'com.tarnby.optics.lumen'.\n"},
        {{"product", "list"}, 0, header + quelt + pro + lumen, ""},
        {{"product", "list", "-i"}, 0, header + quelt, ""},
        {{"product", "list", "--not-installed"}, 0, header + pro + lumen, ""},
        {{"product", "list", "-u"}, 0, header + pro + lumen, ""},
        {{"product", "list", "-v", "3.0"}, 0, header + pro, ""},
        {{"product", "list", "quelt", "-x"}, 0, header + pro, ""},
        {{"product", "list", "-n", "nothing"}, 1, "", "No products found that match 'nothing'.\n"},
        {{"-j", "product", "list", "lumen"}, 0,
         "[\n  {\n    \"displayName\": \"A product name longer than thirty characters\",\n"
         "    \"hasUpdates\": true,\n    \"identifer\": \"com.tarnby.optics.lumen\",\n"
         "    \"isInstalled\": false,\n    \"parentIdentifier\": \"\",\n"
         "    \"version\": \"1.0\"\n  }\n]\n\n",
         ""},
        {{"product", "uninstallsteps", "quelt"}, 0,
         "canUninstall: true\ntoExecute: \n    /opt/q/pre -x\ntoManuallyRemove: \n    /opt/q/lib\n"
         "pathToPrimaryUninstaller: \n    /opt/q/uninstall --all\n",
         ""},
    };
    for (const ProductCase& c : cases) {
        const ProgramResult r = runQv1(c.words);
        const std::string label = join(c.words);
        EXPECT_TRUE(r.exited(c.status)) << label << "\n" << describe(r);
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
    // One row above asks for uninstall steps, so exactly one request must have arrived. It carries
    // the full identifier rather than the typed nickname, and "*" as the version because the row
    // gave none.
    const auto steps = received("/tessel/v1/products/query_uninstall_steps");
    ASSERT_EQ(steps.size(), 1u);
    picojson::value content;
    picojson::parse(content, steps[0].content);
    EXPECT_EQ(content.get("identifier").to_str(), "com.tarnby.quelt");
    EXPECT_EQ(content.get("version").to_str(), "*");
}

TEST_F(Qv1ServiceTest, OutputFileTakesResultsWhileSupportOutputStaysOnTheTerminal) {
    const std::string file = ZT::test::TestRoot::path() + "/f.txt";
    ProgramResult r = runQv1({"product", "list", "-o", file});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(readFile(file).find("com.tarnby.optics.lumen"), std::string::npos);
    // The file still holds the product list from the run before. Finding it empty shows both that
    // -o emptied it on opening and that the uninstall steps went to standard output alone.
    r = runQv1({"product", "uninstallsteps", "quelt", "--output", file});
    EXPECT_NE(r.out.find("canUninstall: true"), std::string::npos);
    EXPECT_EQ(readFile(file), "");
}

// The fixed message of each action stays; the cause follows on a line of its own.
TEST(Qv1NoServiceTest, RequestsFailWithNonZeroStatusAndSayWhy) {
    // The cause goes to standard error even where the fixed message is on standard output, as for
    // user refresh and the property actions. Only --isrunning leaves it out: there, an unreachable
    // service is a valid answer, "false" with status 1, and not a failed request.
    const std::string cause = "Cause: the Veltro service is not running or cannot be reached\n";
    const ProductCase cases[] = {
        {{"service", "info"}, 255, "",
         "Error: Request failed. Service might be unavailable.\n" + cause},
        {{"service", "info", "--isrunning"}, 1, "false\n", ""},
        {{"product", "info", "quelt"}, 255, "",
         "Error: Request failed. Product not found or service unavailable\n" + cause},
        {{"product", "list"}, 255, "",
         "Error: Request failed. Product not found or service unavailable\n" + cause},
        {{"product", "uninstallsteps", "quelt"}, 255, "",
         "Error: Request failed. Product not found or service unavailable\n" + cause},
        {{"user", "info"}, 1, "", "Error: user not logged in or service is not available.\n" + cause},
        {{"user", "refresh"}, 255, "Request not completed\n", cause},
        {{"user", "logout"}, 255, "",
         "Error: logout request failed. Service might be unavailable.\n" + cause},
        {{"user", "logoutlegacy"}, 255, "",
         "Error: legacy logout request failed. Service might be unavailable.\n" + cause},
        {{"user", "queryOptin"}, 1, "",
         "Error: user not logged in or service is not available.\n" + cause},
        {{"property", "get", "foo"}, 255, "value for key: 'foo' has not been set\n", cause},
        {{"property", "set", "foo", "bar"}, 255, "{\"success\" : false}\n", cause},
        {{"property", "remove", "foo"}, 255, "{\"success\" : false}\n", cause},
        {{"package", "download", "vexa"}, 255, "", "Error connecting to the service.\n" + cause},
    };
    for (const ProductCase& c : cases) {
        const ProgramResult r = runQv1(c.words);
        EXPECT_TRUE(r.exited(c.status)) << join(c.words) << "\n" << describe(r);
        EXPECT_EQ(r.out, c.out) << join(c.words);
        EXPECT_EQ(r.err, c.err) << join(c.words);
    }
}

// The interface action needs its own test because its message is matched in part, while the table
// above compares whole streams.
TEST(Qv1NoServiceTest, UiReportsWhenNothingOpened) {
    const ProgramResult r = runQv1({"service", "ui"});
    EXPECT_TRUE(r.exited(1)) << describe(r);
    EXPECT_NE(r.err.find("could not open the Veltro graphical user interface"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The service's launch job, run by the launch layer

class Qv1LaunchTest : public ::testing::Test {
  protected:
    // Only writes files: the replies the fake program will serve, and a property list that runs
    // the program with the path of those replies as its argument. No service runs until a test
    // loads the job, and RunAtLoad then starts it at once.
    void SetUp() override {
        const std::string replies = ZT::test::TestRoot::path() + "/replies.json";
        writeFile(replies, std::string(R"([{"path":"/tessel/v1/handshake","reply":)") + kHandshake +
                               "}]");
        writeFile(ZT::ServicePlistPath(),
                  std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") +
                      "<key>Label</key><string>" + ZT::ServiceLaunchControl::kServiceLabel +
                      "</string><key>ProgramArguments</key><array><string>" +
                      FAKE_SERVICE_PROGRAM + "</string><string>" + replies +
                      "</string></array><key>RunAtLoad</key><true/></dict></plist>");
    }
    // Unloads the job even after a failed test, so that no service or keeper lives on into the
    // next one. The error text is dropped because many tests end with the job already unloaded.
    void TearDown() override {
        std::string ignored;
        ZT::Launchd::unloadLabel(ZT::ServiceLaunchControl::kServiceLabel, ignored);
    }
    // Static, so that the lambdas given to Eventually can call it without capturing the fixture.
    static bool loaded() { return ZT::Launchd::list(ZT::ServiceLaunchControl::kServiceLabel).loaded; }
};

TEST_F(Qv1LaunchTest, StartRestartAndStopRunTheJob) {
    // A plain start prints the service information once the service answers, so the version from
    // the handshake proves that the job really ran. With --isrunning, restart prints only "true".
    ProgramResult r = runQv1({"service", "start"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_NE(r.out.find("Version:       3.1.2"), std::string::npos) << describe(r);
    EXPECT_TRUE(loaded());

    r = runQv1({"service", "restart", "--isrunning"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_EQ(r.out, "true\n");

    r = runQv1({"service", "stop"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_FALSE(loaded());
    // After stop the socket file must be gone as well as the job.
    EXPECT_FALSE(exists(ZT::ServiceSocketPath()));
    r = runQv1({"service", "info", "--isrunning"});
    EXPECT_EQ(r.out, "false\n");
}

// The processes under this test's root that run the program: a keeper is a fork of the qv1 that
// loaded the job, so once every qv1 run has ended the qv1 processes left are keepers.
std::vector<pid_t> processesOf(const std::string& program) {
    // A process keeps the environment it was started with, and a fork shares it, so this entry
    // ties a process to this test's root and excludes the same program run by another test.
    const std::string rootEntry = "TARNBY_ROOT=" + ZT::test::TestRoot::path();
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries such as "meminfo"; only names made of digits alone are process
        // ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Processes may end while the folder is being read. The overload with an error code turns
        // a vanished or unreadable exe link into a skip instead of an exception. The kernel gives
        // the link as a resolved absolute path, so the program must be named that way to match.
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (error || exe != std::filesystem::path(program)) {
            continue;
        }
        const std::string environment = readFile(entry.path().string() + "/environ");
        std::string stat = readFile(entry.path().string() + "/stat");
        // The state letter follows the command name, which is in parentheses and may itself
        // contain spaces or parentheses, hence the search from the end. In "812 (qv1) S 1" the
        // last parenthesis is at 8 and the state at 10. If stat could not be read, the process
        // counts as gone, and compare is not reached with a bad position.
        const size_t paren = stat.rfind(')');
        const bool zombie = paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
        // Entries in environ end in a NUL. Searching for the entry with its NUL keeps a root such
        // as /tmp/t1 from matching a process whose root is /tmp/t12.
        if (!zombie && environment.find(rootEntry + '\0') != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

TEST_F(Qv1LaunchTest, ConcurrentStartsAndRestartsLeaveOneKeeperAndOneService) {
    constexpr int kRounds = 2;
    constexpr int kRunsPerRound = 10;
    for (int round = 0; round < kRounds; ++round) {
        // All ten runs are started before any is waited for, so five starts and five restarts
        // compete for the same job. The second round begins with the job already loaded, the first
        // with none.
        std::vector<std::unique_ptr<ChildProgram>> runs;
        for (int i = 0; i < kRunsPerRound; ++i) {
            runs.push_back(std::make_unique<ChildProgram>(
                qv1({"service", i % 2 == 0 ? "start" : "restart", "--isrunning"})));
            ASSERT_TRUE(runs.back()->start());
        }
        for (auto& run : runs) {
            // Only a timeout is an error here. How a single run ends depends on how it interleaves
            // with the others, so the test judges the state that remains once all have finished.
            const ProgramResult r = run->wait();
            EXPECT_FALSE(r.timedOut) << describe(r);
        }
        const std::vector<pid_t> services = processesOf(FAKE_SERVICE_PROGRAM);
        EXPECT_EQ(services.size(), 1u) << "round " << round;
        EXPECT_EQ(processesOf(QV1_PROGRAM).size(), 1u) << "round " << round;
        ASSERT_TRUE(loaded());
        // The process that survived must also be the one the launch layer has on record; a count
        // of one alone would miss a stray service beside a stale job entry.
        EXPECT_EQ(ZT::Launchd::list(ZT::ServiceLaunchControl::kServiceLabel).pid,
                  services.empty() ? -1 : services.front());
        EXPECT_EQ(runQv1({"service", "info", "--isrunning"}).out, "true\n") << "round " << round;
    }
    const ProgramResult r = runQv1({"service", "stop"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_TRUE(processesOf(FAKE_SERVICE_PROGRAM).empty());
    EXPECT_TRUE(processesOf(QV1_PROGRAM).empty());
}

// A service that holds the root's lock without a launch job (started by hand, or left by a lost
// keeper): a loaded job gives way once and is unloaded, and stop ends the one that holds the lock.
TEST_F(Qv1LaunchTest, StopEndsTheServiceThatHoldsTheRoot) {
    const std::string errorLog = ZT::test::TestRoot::path() + "/service.err";
    const std::string replies = ZT::test::TestRoot::path() + "/replies.json";
    // Replaces the property list from SetUp. KeepAlive with a throttle of 0 would restart a job
    // that keeps failing without delay, and each attempt would add a line to the error log, so the
    // log shows how often the job tried.
    writeFile(ZT::ServicePlistPath(),
              std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") +
                  "<key>Label</key><string>" + ZT::ServiceLaunchControl::kServiceLabel +
                  "</string><key>ProgramArguments</key><array><string>" + FAKE_SERVICE_PROGRAM +
                  "</string><string>" + replies + "</string></array>" +
                  "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>" +
                  "<key>ThrottleInterval</key><integer>0</integer>" +
                  "<key>StandardErrorPath</key><string>" + errorLog + "</string></dict></plist>");
    ChildProgram byHand({FAKE_SERVICE_PROGRAM, replies});
    ASSERT_TRUE(byHand.start());
    // The service started by hand must answer before the job is loaded; otherwise the job could
    // take the lock first and the roles would be swapped.
    ASSERT_TRUE(ZT::test::Eventually([] {
        return runQv1({"service", "info", "--isrunning"}).out == "true\n";
    }));

    ProgramResult r = runQv1({"service", "start"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    // The job gives way after it was loaded, possibly later than the return of start, so its
    // unloading is polled for.
    EXPECT_TRUE(ZT::test::Eventually([] { return !loaded(); }));
    EXPECT_TRUE(processesOf(QV1_PROGRAM).empty());
    const std::string logged = readFile(errorLog);
    const std::string line = "did not start: another instance of it is running";
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    // The first and the last occurrence are at the same position only if the line was logged
    // exactly once.
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;

    r = runQv1({"service", "stop"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    // Status 0 means that the service shut down by itself when asked, not that a signal killed it.
    // Waiting for it also ensures that the lock is looked at only after its process has ended.
    const ProgramResult ended = byHand.wait();
    EXPECT_TRUE(ended.exited(0)) << describe(ended);
    EXPECT_EQ(ZT::InstanceLock::holder(ZT::ServiceLockPath()), 0);
    EXPECT_EQ(runQv1({"service", "info", "--isrunning"}).out, "false\n");
}

// The word "help" (or the option) after stop, start and restart shows help and touches nothing.
TEST_F(Qv1LaunchTest, HelpAfterStopStartOrRestartChangesNothing) {
    const struct {
        std::vector<std::string> words;
        // Both the state to set up before the run and the state expected after it.
        bool loadedFirst;
        const char* shown;
    } cases[] = {
        {{"service", "stop", "help"}, true, "Usage:"},
        {{"service", "stop", "-h"}, true, "Usage:"},
        {{"service", "restart", "help"}, true, "--isrunning"},
        {{"service", "start", "help"}, false, "--isrunning"},
        {{"service", "start", "--help"}, false, "--isrunning"},
        {{"service", "ui", "help"}, false, "Usage:"},
    };
    for (const auto& c : cases) {
        // Changes the state only when the row needs the other one. The rows are grouped, so the
        // service is started once for the first three and stopped once for the last three.
        const bool running = runQv1({"service", "info", "--isrunning"}).exited(0);
        if (c.loadedFirst && !running) {
            ASSERT_TRUE(runQv1({"service", "start"}).exited(0));
        } else if (!c.loadedFirst && running) {
            ASSERT_TRUE(runQv1({"service", "stop"}).exited(0));
        }
        // Comparing process ids catches what loaded() cannot: a restart would leave the job
        // loaded, but with another process.
        const pid_t before = ZT::Launchd::list(ZT::ServiceLaunchControl::kServiceLabel).pid;
        const ProgramResult r = runQv1(c.words);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << join(c.words) << "\n" << describe(r);
        EXPECT_EQ(r.err.find("sudo"), std::string::npos) << join(c.words) << "\n" << describe(r);
        EXPECT_EQ(loaded(), c.loadedFirst) << join(c.words);
        EXPECT_EQ(ZT::Launchd::list(ZT::ServiceLaunchControl::kServiceLabel).pid, before)
            << join(c.words);
    }
}

// Mode 0666 lets group and others write to the property list, and a job described by such a file
// must be refused. The error has to name the file, so that the user knows what to correct.
TEST_F(Qv1LaunchTest, APropertyListThatCannotLoadFails) {
    ::chmod(ZT::ServicePlistPath().c_str(), 0666);
    const ProgramResult r = runQv1({"service", "start"});
    EXPECT_FALSE(r.exited(0)) << describe(r);
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.err.find("com.tarnby.service.plist"), std::string::npos) << describe(r);
    EXPECT_FALSE(loaded());
}

TEST_F(Qv1LaunchTest, RepairMovesTheDatabaseAsideAndStartsTheService) {
    const std::string database = ZT::ServiceDatabasePath();
    // The database comes with its write-ahead log and shared memory file. Each gets different
    // content, so a later look at "data-wal" can prove that the files were not mixed up in the
    // move.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        writeFile(database + suffix, std::string("data") + suffix);
    }
    // Without --force, repair must refuse and leave the database where it is.
    ProgramResult r = runQv1({"service", "repair"});
    EXPECT_TRUE(r.exited(255)) << describe(r);
    EXPECT_TRUE(exists(database));

    r = runQv1({"service", "repair", "--force"});
    EXPECT_TRUE(r.exited(0)) << describe(r);
    EXPECT_NE(r.out.find("Veltro Service\n"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("The Veltro Service has been reset.\n"), std::string::npos);
    EXPECT_TRUE(loaded());
    EXPECT_FALSE(exists(database));
    std::vector<std::string> moved;
    for (const auto& entry : std::filesystem::directory_iterator(
             database.substr(0, database.rfind('/')))) {
        moved.push_back(entry.path().filename().string());
    }
    // A directory is read in no fixed order. Sorted, the bare name comes first as the prefix of
    // the others, then "-shm", then "-wal".
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_TRUE(std::regex_match(moved[0], std::regex("products\\.db-repair-[0-9]+")))
        << moved[0];
    // The digits vary from run to run, so only the first name is matched against a pattern and the
    // other two are built from it. With products.db-repair-17 they must be
    // products.db-repair-17-shm and products.db-repair-17-wal, because SQLite finds these files by
    // the name of the database.
    EXPECT_EQ(moved[1], moved[0] + "-shm");
    EXPECT_EQ(moved[2], moved[0] + "-wal");
    EXPECT_EQ(readFile(database.substr(0, database.rfind('/') + 1) + moved[2]), "data-wal");
}

// The property list from SetUp is usable, so the service could be started here. That it is not
// loaded afterwards shows that a failed repair stops before the start. The message is expected on
// standard output, though the status is 255.
TEST_F(Qv1LaunchTest, RepairWithoutADatabaseReportsTheError) {
    const ProgramResult r = runQv1({"service", "repair", "--force"});
    EXPECT_TRUE(r.exited(255)) << describe(r);
    EXPECT_NE(r.out.find("Error repairing the service. You might need to run this command as an "
                         "administrator.\n"),
              std::string::npos)
        << describe(r);
    EXPECT_FALSE(loaded());
}

}  // namespace
