/*
 * Checks how BundleProgram turns a path into the program to run. A path that is no bundle comes
 * back unchanged, even when nothing exists there. An application folder gives the file in
 * Contents/MacOS that its Info.plist names, or an empty string when that name is missing or
 * unusable.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "model/BundleInfo.h"
#include "testing/TestRoot.h"

namespace {

using ZT::test::TestRoot;

// An application folder whose Info.plist names `executable`; none at all when it is null.
std::string makeBundle(const std::string& name, const char* executable) {
    const std::string bundle = TestRoot::makeFolder(name);
    ::mkdir((bundle + "/Contents").c_str(), 0755);
    if (executable != nullptr) {
        // The stream is a temporary that closes at the end of this statement, so the plist is
        // complete before the caller uses the bundle.
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleExecutable</key><string>" << executable << "</string></dict></plist>";
    }
    return bundle;
}

TEST(BundleInfo, ProgramOfABundleOrOfAPlainPath) {
    const std::string plain = TestRoot::makeFolder("plain") + "/installer";
    std::ofstream(plain) << "#!/bin/sh\n";
    EXPECT_EQ(ZTL::BundleProgram(plain), plain);
    const std::string missing = TestRoot::path() + "/no such program";
    EXPECT_EQ(ZTL::BundleProgram(missing), missing);

    const std::string bundle = makeBundle("Setup.app", "setup-tool");
    // The tool itself was not created, so the path must come from the name alone.
    EXPECT_EQ(ZTL::BundleProgram(bundle), bundle + "/Contents/MacOS/setup-tool");

    // A bundle that names no plain file name inside its folder runs nothing.
    const struct {
        const char* name;
        const char* executable;
    } refused[] = {
        {"none.app", nullptr}, {"empty.app", ""},        {"dot.app", "."},
        {"up.app", ".."},      {"path.app", "../../sh"}, {"deep.app", "bin/tool"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(ZTL::BundleProgram(makeBundle(c.name, c.executable)), "") << c.name;
    }
}

}  // namespace
