#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testing/CaseServer.h"
#include "testing/ExecedChild.h"
#include "testing/TestRoot.h"

namespace {

class RootEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { ZT::test::TestRoot::tearDown(); }
};

const char kServeFlag[] = "--tarnby_serve_cases=";

// In a process forked by the case server: the case alone, under a root of its own.
int runCase(const std::string& name) {
    ZT::test::TestRoot::setUp();
    GTEST_FLAG_SET(filter, name);
    return RUN_ALL_TESTS();
}

}  // namespace

// With --tarnby_serve_cases=<name> this is the executable's case server (testing/CaseServer.h),
// which ctest reaches through tarnby_run_case; without, it is GoogleTest's usual main.
int main(int argc, char** argv) {
    // A test's child (testing/ExecedChild.h) lives in the test's root and runs no tests.
    int childStatus = 0;
    if (ZT::test::MaybeRunExecedChild(argc, argv, childStatus)) {
        return childStatus;
    }
    // Set up before InitGoogleTest so that static initialisers and test listing see it too.
    ZT::test::TestRoot::setUp();
    std::string serve;
    if (argc == 2 && std::strncmp(argv[1], kServeFlag, sizeof kServeFlag - 1) == 0) {
        serve = argv[1] + sizeof kServeFlag - 1;
        argc = 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RootEnvironment);
    if (!serve.empty()) {
        const int rc = ZT::test::CaseServer::serve(serve, runCase);
        ZT::test::TestRoot::tearDown();
        std::fflush(nullptr);
        // Nothing ran here: each case's process has checked its own leaks.
        ::_exit(rc);
    }
    const int rc = RUN_ALL_TESTS();
    ZT::test::TestRoot::tearDown();
    return rc;
}
