// The authority's way to ask a user who is not root: pkexec, here a stand-in at the configured
// path that grants, refuses or fails as the real one would. As root (CI) the blessing runs as
// another user, in a process of its own, since root is granted without asking.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "platform/privileged/PrivilegedAuthority.h"
#include "platform/privileged/PrivilegedHelper.h"
#include "testing/ExecedChild.h"
#include "testing/TestRoot.h"

namespace {
namespace pkexec_authority_test {

namespace fs = std::filesystem;

constexpr const char* kLabel = "net.veltro.stagehand";
constexpr uid_t kNobody = 65534;
constexpr const char* kRecordVariable = "TARNBY_TEST_PKEXEC_RECORD";
constexpr const char* kStatusVariable = "TARNBY_TEST_PKEXEC_STATUS";

// The child's exit status for each outcome of a blessing.
enum Outcome { kBlessed = 0, kDenied = 1, kInstallFailed = 2, kOtherError = 3 };

// pkexec's part: it would ask, then run the program as root; the stand-in writes the command
// line it was given, one word a line, and ends with the status it was told.
const char kStandIn[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$" "TARNBY_TEST_PKEXEC_RECORD" "\"\n"
    "exit \"$" "TARNBY_TEST_PKEXEC_STATUS" "\"\n";

// Arguments: the pkexec path, the record path, the stand-in's status, "installer" or "".
TARNBY_EXECED_CHILD(BlessThroughPkexec) {
    if (arguments.size() != 4) {
        return kOtherError;
    }
    ::setenv(kRecordVariable, arguments[1].c_str(), 1);
    ::setenv(kStatusVariable, arguments[2].c_str(), 1);
    ZT::LinuxPrivilegedAuthority authority;
    authority.setPkexecPath(arguments[0]);
    authority.setGrantCaller(arguments[3] == "installer");
    // Nothing of it is installed, so the blessing must ask.
    authority.setBundleLocator([](const std::string& label) {
        ZT::PrivilegedHelperBundle bundle;
        bundle.label = label;
        bundle.executable = ZT::test::TestRoot::path() + "/shipped/" + label;
        bundle.plist = bundle.executable + ".plist";
        return bundle;
    });
    ZT::PrivilegedError error;
    const auto grant = authority.createAuthorization(error);
    if (!grant) {
        return kOtherError;
    }
    if (authority.blessHelper(kLabel, *grant, error)) {
        return kBlessed;
    }
    std::fprintf(stderr, "blessing refused: %d %s\n", error.code, error.message.c_str());
    switch (error.code) {
        case ZT::PrivilegedError::kDenied:
            return kDenied;
        case ZT::PrivilegedError::kInstallFailed:
            return kInstallFailed;
        default:
            return kOtherError;
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PkexecAuthorityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As root the child runs as nobody, which must reach the stand-in and write its record.
        _user = ::geteuid() == 0 ? static_cast<int>(kNobody) : -1;
        ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
        _folder = ZT::test::TestRoot::makeFolder("pkexec");
        ::chmod(_folder.c_str(), 0755);
        if (_user >= 0) {
            ASSERT_EQ(::chown(_folder.c_str(), kNobody, kNobody), 0);
        }
        _pkexec = _folder + "/pkexec";
        std::ofstream(_pkexec) << kStandIn;
        ::chmod(_pkexec.c_str(), 0755);
        std::string binaries;
        ZT::PlatformLocations::getPathToBinary(binaries, false);
        _blessProgram = binaries + "/" + ZT::LinuxPrivilegedAuthority::kBlessProgramName;
    }

    int bless(const std::string& pkexec, int status, bool installer = false) {
        fs::remove(record());
        return ZT::test::RunExecedChild(
            "BlessThroughPkexec", {pkexec, record(), std::to_string(status), installer ? "installer" : ""},
            _user);
    }
    std::string record() const { return _folder + "/record"; }

    int _user = -1;
    std::string _folder;
    std::string _pkexec;
    std::string _blessProgram;
};

TEST_F(PkexecAuthorityTest, GrantedRefusedAndFailedAnswersOfPkexec) {
    struct Case {
        const char* name;
        int status;  // the stand-in's
        bool installer;
        int outcome;
    } const cases[] = {
        {"granted", 0, false, kBlessed},
        {"granted to the installer", 0, true, kBlessed},
        {"the dialog dismissed", 126, false, kDenied},
        {"not authorised", 127, false, kDenied},
        {"the program failed", 1, false, kInstallFailed},
        {"the program killed", 137, false, kInstallFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bless(_pkexec, c.status, c.installer), c.outcome) << c.name;
        // pkexec is asked to run our one program for the label, and nothing else.
        const std::string expected =
            _blessProgram + "\n" +
            (c.installer ? std::string(ZT::LinuxPrivilegedAuthority::kInstallerModeOption) + "\n"
                         : std::string()) +
            kLabel + "\n";
        EXPECT_EQ(readFile(record()), expected) << c.name;
    }
}

TEST_F(PkexecAuthorityTest, WithoutPkexecThereIsNoWayToAskAndNothingRuns) {
    EXPECT_EQ(bless(_folder + "/missing", 0), kDenied);
    ::chmod(_pkexec.c_str(), 0644);
    EXPECT_EQ(bless(_pkexec, 0), kDenied);
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace pkexec_authority_test
}  // namespace
