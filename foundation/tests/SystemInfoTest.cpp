#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/SystemInfo.h"
#include "foundation/json/Elements.h"
#include "testing/TestRoot.h"

namespace {

using ZT::SystemInfo;

void writeAt(const std::string& root, const std::string& relative, const std::string& content) {
    std::string folder = root;
    size_t start = 1;
    for (size_t slash = relative.find('/', start); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        ::mkdir((root + relative.substr(0, slash)).c_str(), 0755);
    }
    std::ofstream(root + relative) << content;
}

std::string text(const json::Object& object, const char* key) {
    return static_cast<const json::String&>(object[key]).Value();
}

double number(const json::Object& object, const char* key) {
    return static_cast<const json::Number&>(object[key]).Value();
}

TEST(SystemInfo, InitialValuesBeforeAnyQuery) {
    SystemInfo info;
    json::Object object;
    ASSERT_TRUE(info.populateJsonObject(object));
    const json::Object& read = object;
    EXPECT_EQ(text(read, "platform"), "");
    EXPECT_EQ(text(read, "os"), "Mystery OS");
    EXPECT_EQ(text(read, "machineModel"), "Generic PC");
    EXPECT_EQ(number(read, "numCpus"), 1);
    EXPECT_EQ(number(read, "memory"), 0);
    EXPECT_EQ(text(read, "cpuName"), "");
    EXPECT_EQ(info.getCoreCount(), 1);
}

TEST(SystemInfo, ReadsLinuxSourcesInTheSpecifiedKeys) {
    const std::string root = ZT::test::TestRoot::makeFolder("machine");
    std::string cpuinfo;
    // Two packages of two cores with two threads each: four physical cores, eight processors.
    for (int processor = 0; processor < 8; ++processor) {
        cpuinfo += "processor\t: " + std::to_string(processor) + "\n" +
                   "model name\t: Example CPU @ 3.00GHz\n" +
                   "physical id\t: " + std::to_string(processor / 4) + "\n" +
                   "core id\t\t: " + std::to_string((processor / 2) % 2) + "\n" +
                   "cpu cores\t: 2\n\n";
    }
    writeAt(root, "/proc/cpuinfo", cpuinfo);
    writeAt(root, "/proc/meminfo", "MemTotal:       16777216 kB\nMemFree:  1 kB\n");
    writeAt(root, "/sys/class/dmi/id/product_name", "Example Workstation 5\n");
    writeAt(root, "/etc/os-release",
            "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");

    SystemInfo info;
    info.queryInfo(root);
    json::Object object;
    ASSERT_TRUE(info.populateJsonObject(object));
    const json::Object& read = object;
    EXPECT_EQ(text(read, "platform"), "linux");
    EXPECT_EQ(text(read, "os"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(text(read, "machineModel"), "Example Workstation 5");
    EXPECT_EQ(number(read, "numCpus"), 4);
    EXPECT_EQ(number(read, "memory"), 16);  // exactly 16 GiB
    EXPECT_EQ(text(read, "cpuName"), "Example CPU @ 3.00GHz");
    EXPECT_EQ(info.getCoreCount(), 2);
    const char* keys[] = {"platform", "os", "machineModel", "numCpus", "memory", "cpuName"};
    size_t i = 0;
    for (const auto& member : read) {
        ASSERT_LT(i, 6u);
        EXPECT_EQ(member.name, keys[i++]);
    }
    EXPECT_EQ(i, 6u);

    // One kibibyte more rounds up to the next GiB.
    writeAt(root, "/proc/meminfo", "MemTotal:       16777217 kB\n");
    SystemInfo more;
    more.queryInfo(root);
    json::Object moreObject;
    more.populateJsonObject(moreObject);
    EXPECT_EQ(number(moreObject, "memory"), 17);
}

TEST(SystemInfo, MissingSourcesKeepTheInitialValues) {
    const std::string root = ZT::test::TestRoot::makeFolder("bare");
    writeAt(root, "/etc/os-release", "NAME=Alpine\nVERSION='3.19'\n");
    SystemInfo info;
    info.queryInfo(root);
    EXPECT_EQ(info.getPlatform(), "linux");
    EXPECT_EQ(info.getOS(), "Alpine 3.19");
    EXPECT_EQ(info.getMachineModel(), "Generic PC");
    EXPECT_EQ(info.getNumCpus(), 1);
    EXPECT_EQ(info.getMemory(), 0u);
    EXPECT_EQ(info.getCpuName(), "");
}

TEST(SystemInfo, DescribesThisMachine) {
    SystemInfo info;
    info.queryInfo();
    EXPECT_EQ(info.getPlatform(), "linux");
    EXPECT_GE(info.getNumCpus(), 1);
    EXPECT_GT(info.getMemory(), 0u);
    EXPECT_NE(info.getOS(), "");
    const std::string json = info.toJson();
    EXPECT_NE(json.find("\"platform\""), std::string::npos);
}

}  // namespace
