#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/privileged/PrivilegedHelper.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

// The helper as the application ships it, made by the test (as root, so root owns it): a copy
// of the built "stagehand" program and its launch property list, in a folder of the test root.
inline PrivilegedHelperBundle ShipStagehand(const std::string& builtProgram) {
    static const char kLabel[] = "net.veltro.stagehand";
    static const char kPlist[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Label</key>\n\t<string>net.veltro.stagehand</string>\n"
        "\t<key>ProgramArguments</key>\n\t<array>\n"
        "\t\t<string>/usr/local/libexec/PrivilegedHelperTools/net.veltro.stagehand</string>\n"
        "\t</array>\n\t<key>MachServices</key>\n\t<dict>\n"
        "\t\t<key>net.veltro.stagehand</key>\n\t\t<true/>\n\t</dict>\n</dict>\n</plist>\n";
    const std::filesystem::path folder = TestRoot::makeFolder("shipped");
    const PrivilegedHelperBundle bundle{kLabel, (folder / kLabel).string(),
                                        (folder / "helper.plist").string()};
    std::filesystem::copy_file(builtProgram, bundle.executable,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(bundle.executable.c_str(), 0755);
    std::ofstream(bundle.plist, std::ios::binary) << kPlist;
    ::chmod(bundle.plist.c_str(), 0644);
    return bundle;
}

}  // namespace test
}  // namespace ZT
