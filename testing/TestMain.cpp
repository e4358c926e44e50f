#include <gtest/gtest.h>

#include "testing/TestRoot.h"

namespace {

class RootEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ZT::test::TestRoot::tearDown(); }
};

}  // namespace

int main(int argc, char** argv) {
    // Set up before InitGoogleTest so that static initialisers and test listing see it too.
    ZT::test::TestRoot::setUp();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RootEnvironment);
    const int rc = RUN_ALL_TESTS();
    ZT::test::TestRoot::tearDown();
    return rc;
}
