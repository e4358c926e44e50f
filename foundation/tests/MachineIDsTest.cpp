#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/MachineIDs.h"
#include "testing/TestRoot.h"

namespace {
namespace machine_ids_test {

using ZT::MachineIDs;
using ZT::test::TestRoot;

// Writes a file below the test root (which is TARNBY_ROOT), creating its folders.
void put(const std::string& relative, const std::string& content) {
    std::string folder = TestRoot::path();
    std::istringstream parts(relative.substr(0, relative.rfind('/')));
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (!part.empty()) {
            folder += "/" + part;
            ::mkdir(folder.c_str(), 0755);
        }
    }
    std::ofstream(TestRoot::path() + relative) << content;
}

std::string idFile() {
    return TestRoot::path() + ZT::kLinuxIDFilePath;
}
std::string idFolder() {
    return TestRoot::path() + "/var/opt/veltro";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// An interface as sysfs shows it; `device` marks one backed by hardware.
void putInterface(const std::string& name, const std::string& address, bool device,
                  const std::string& type = "1") {
    put("/sys/class/net/" + name + "/address", address + "\n");
    put("/sys/class/net/" + name + "/type", type + "\n");
    if (device) {
        ::mkdir((TestRoot::path() + "/sys/class/net/" + name + "/device").c_str(), 0755);
    }
}

TEST(MachineIDs, FirstMACAddressIsTheFirstInterfaceWithADevice) {
    putInterface("lo", "00:00:00:00:00:00", true, "772");
    putInterface("docker0", "02:42:ac:11:00:02", false);
    putInterface("eth1", "00:1a:2b:3c:4d:5e", true);
    putInterface("enp0s3", "aa:bb:cc:dd:ee:0f", true);
    putInterface("eno0", "not-an-address", true);
    const struct {
        char separator;
        bool upper;
        const char* expected;
    } cases[] = {
        {':', true, "AA:BB:CC:DD:EE:0F"},
        {'-', false, "aa-bb-cc-dd-ee-0f"},
        {'\0', true, "AABBCCDDEE0F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, MachineIDs::GetFirstMACAddress(c.separator, c.upper));
    }
}

TEST(MachineIDs, NoHardwareInterfaceIsAnError) {
    EXPECT_EQ("No en0 interface configured.",
              failureOf([] { MachineIDs::GetFirstMACAddress(':', true); }));
    putInterface("lo", "00:00:00:00:00:00", true, "772");
    putInterface("veth9", "12:34:56:78:9a:bc", false);
    EXPECT_EQ("No en0 interface configured.",
              failureOf([] { MachineIDs::GetFirstMACAddress(':', true); }));
}

struct FirmwareCase {
    const char* label;
    const char* serial;  // nullptr: file absent
    const char* uuid;
    const char* machineId;
    const char* expectedSerial;
    const char* expectedUUID;
};

class FirmwareValues : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareValues, FallBackInOrder) {
    const FirmwareCase& c = GetParam();
    if (c.serial) {
        put("/sys/class/dmi/id/product_serial", c.serial);
    }
    if (c.uuid) {
        put("/sys/class/dmi/id/product_uuid", c.uuid);
    }
    if (c.machineId) {
        put("/etc/machine-id", c.machineId);
    }
    EXPECT_EQ(c.expectedSerial, MachineIDs::GetHardwareSerialString());
    EXPECT_EQ(c.expectedSerial, MachineIDs::GetMotherBoardSerialNumber());
    EXPECT_EQ(c.expectedSerial, MachineIDs::QVGetUniqueOSIdentifier());
    EXPECT_EQ(c.expectedUUID, MachineIDs::GetHardwareUUID());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareValues,
    ::testing::Values(
        FirmwareCase{"All", "SN123\n", "4c4c-uuid\n", "0123abcd\n", "SN123", "4c4c-uuid"},
        FirmwareCase{"NoSerial", nullptr, "4c4c-uuid\n", "0123abcd\n", "4c4c-uuid", "4c4c-uuid"},
        FirmwareCase{"BlankSerial", "  \n", "4c4c-uuid\n", nullptr, "4c4c-uuid", "4c4c-uuid"},
        FirmwareCase{"OnlyMachineId", nullptr, nullptr, "0123abcd\n", "0123abcd", "0123abcd"},
        FirmwareCase{"Nothing", nullptr, nullptr, nullptr, "", ""}),
    [](const ::testing::TestParamInfo<FirmwareCase>& info) { return info.param.label; });

TEST(MachineIDs, BoardSerialAndPlatformlessValues) {
    EXPECT_EQ("", MachineIDs::GetRAMSerialNumber());
    put("/sys/class/dmi/id/board_serial", "BRD-7\n");
    EXPECT_EQ("BRD-7", MachineIDs::GetRAMSerialNumber());
    EXPECT_EQ("", MachineIDs::GetHardDriveSerialNumber());
    EXPECT_EQ("", MachineIDs::GetCDriveVolumeNumber());
    EXPECT_EQ("", MachineIDs::GetProcessorID());
}

TEST(MachineIDs, InstallationIdentifierEncodesSerialOrAddressWithSuffix) {
    putInterface("eth0", "AA:BB:CC:DD:EE:FF", true);
    // Without a serial: the lower-case address with ':' and the suffix.
    EXPECT_EQ("M=YWE6YmI6Y2M6ZGQ6ZWU6ZmYteA==", MachineIDs::QVGetOSInstallationIdentifier("-x"));
    put("/sys/class/dmi/id/product_serial", "ABC\n");
    EXPECT_EQ("M=QUJD", MachineIDs::QVGetOSInstallationIdentifier(""));
    // Only the first line of the encoding, 72 characters, is kept.
    const std::string id = MachineIDs::QVGetOSInstallationIdentifier(std::string(60, 'z'));
    EXPECT_EQ(2u + 72u, id.size());
    EXPECT_EQ("M=QUJDenp6", id.substr(0, 10));
}

TEST(MachineIDs, InstallationIdentifierWithoutSerialOrInterfaceFails) {
    EXPECT_EQ("No en0 interface configured.",
              failureOf([] { MachineIDs::QVGetOSInstallationIdentifier(""); }));
}

TEST(MachineIDs, DisplayNamePrefersThePrettyHostName) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(host, MachineIDs::QVGetMachineDisplayName());
    put("/etc/machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Studio Mac\"\n");
    EXPECT_EQ("Studio Mac", MachineIDs::QVGetMachineDisplayName());
}

TEST(MachineUUID, CreatedOnceWithTwoLinesAndReadBackUnchanged) {
    const std::string id = MachineIDs::GetMachineUUID();
    ASSERT_EQ(36u, id.size());
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? id[i] == '-' : std::isxdigit(id[i]) && !std::islower(id[i])) << id;
    }
    EXPECT_EQ(std::string(ZT::kMachineIDFileMessage) + "\n" + id + "\n", readFile(idFile()));
    struct stat st;
    ASSERT_EQ(0, ::stat(idFile().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(idFolder().c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & S_IWOTH);
    EXPECT_EQ(id, MachineIDs::GetMachineUUID());
    EXPECT_EQ(std::string(ZT::kMachineIDFileMessage) + "\n" + id + "\n", readFile(idFile()));
}

struct StoredFileCase {
    const char* label;
    const char* content;
    const char* expected;  // identifier, or the error message
};

class StoredIdentifierFile : public ::testing::TestWithParam<StoredFileCase> {};

TEST_P(StoredIdentifierFile, ReadOrReportedDamaged) {
    put(ZT::kLinuxIDFilePath, GetParam().content);
    const std::string before = readFile(idFile());
    std::string result;
    try {
        result = MachineIDs::GetMachineUUID();
    } catch (const std::runtime_error& e) {
        result = e.what();
    }
    EXPECT_EQ(GetParam().expected, result);
    EXPECT_EQ(before, readFile(idFile())) << "a stored file is never rewritten";
}

constexpr const char* kCorrupt = "Failed to read machine UUID; file may be corrupt.";
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredIdentifierFile,
    ::testing::Values(StoredFileCase{"HandEdited", "notice\n  my id  \n", "  my id  "},
                      StoredFileCase{"NoFinalLineFeed", "notice\nABC", "ABC"},
                      StoredFileCase{"ExtraLines", "n\nsecond\nthird\nfourth\nfifth\n", "second"},
                      StoredFileCase{"NoticeOnly", "generated identifier / do not edit\n",
                                     kCorrupt},
                      StoredFileCase{"Empty", "", kCorrupt},
                      StoredFileCase{"EmptyIdentifier", "notice\n\n", kCorrupt}),
    [](const ::testing::TestParamInfo<StoredFileCase>& info) { return info.param.label; });

TEST(MachineUUID, SomethingOtherThanAFileIsRefused) {
    ::mkdir((TestRoot::path() + "/var").c_str(), 0755);
    ::mkdir((TestRoot::path() + "/var/opt").c_str(), 0755);
    ::mkdir(idFolder().c_str(), 0755);
    ::mkdir(idFile().c_str(), 0755);
    EXPECT_EQ("Invalid identifier object encountered.",
              failureOf([] { MachineIDs::GetMachineUUID(); }));
    ::rmdir(idFile().c_str());
    // A dangling link is neither followed nor replaced.
    const std::string target = TestRoot::path() + "/elsewhere";
    ASSERT_EQ(0, ::symlink(target.c_str(), idFile().c_str()));
    EXPECT_EQ("Invalid identifier object encountered.",
              failureOf([] { MachineIDs::GetMachineUUID(); }));
    struct stat st;
    EXPECT_NE(0, ::stat(target.c_str(), &st));
}

TEST(MachineUUID, FolderOthersMayWriteIsRefusedAndReportedEveryTime) {
    put("/var/opt/veltro/other", "");
    ASSERT_EQ(0, ::chmod(idFolder().c_str(), 0777));
    for (int call = 0; call < 2; ++call) {
        EXPECT_NE(std::string::npos, failureOf([] {
                                         MachineIDs::GetMachineUUID();
                                     }).find("Failed to create machine identifier file"));
    }
    struct stat st;
    EXPECT_NE(0, ::lstat(idFile().c_str(), &st));
    EXPECT_EQ("other\n", [] {
        std::string names;
        for (const char* name : {"other", ".4oaLkgIGnA"}) {
            struct stat s;
            if (::lstat((idFolder() + "/" + name).c_str(), &s) == 0) {
                names += std::string(name) + "\n";
            }
        }
        return names;
    }()) << "no file, temporary or final, is left behind";
}

TEST(MachineUUID, ConcurrentFirstCallsAgreeOnOneIdentifier) {
    constexpr int kCallers = 8;
    std::vector<std::string> ids(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&ids, i] { ids[i] = MachineIDs::GetMachineUUID(); });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(1u, std::set<std::string>(ids.begin(), ids.end()).size());
    EXPECT_EQ(std::string(ZT::kMachineIDFileMessage) + "\n" + ids[0] + "\n", readFile(idFile()));
}

}  // namespace machine_ids_test
}  // namespace
