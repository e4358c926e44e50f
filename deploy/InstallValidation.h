#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deploy/ZTDeploymentException.h"

namespace ZT {

// What the installer wizard knows of one package archive it ships.
struct InstallInfo {
    bool flag1 = false;
    bool flag2 = false;
    bool flag3 = false;
    std::string displayName;
    std::string productIdentifier;
    std::string version;
    // 32 lower-case hex digits of the archive's MD5 digest; empty until the build packages the
    // archives, and an empty digest matches no archive.
    std::string expectedDigest;
    uint32_t number = 0;
};

// One archive a program knows, by its exact file name.
struct InstallValidationRow {
    std::string zipName;
    InstallInfo info;
};

// The fixed table of package archives a program checks before deploying them. Each program has
// one table: the helper's own rows, unless the program installs its rows at start-up.
class InstallValidation {
  public:
    // The rows the helper ships with.
    static std::vector<InstallValidationRow> HelperRows();
    // Makes the rows this program's table. Called once at start-up, before another thread reads
    // the table; tests call it to know the digests of the archives they build.
    static void UseRows(std::vector<InstallValidationRow> rows);

    // Replaces the list with the archive names, in table order.
    static void GetPackageZipNames(std::vector<std::string>& names);
    // Fills the record from the row of that exact name; false (record untouched) for another.
    static bool GetInfoForPackage(const std::string& zipName, InstallInfo& info);
    // Whether the file's MD5 digest is the expected one; never for an empty expectation.
    static bool DigestMatches(const InstallInfo& info, const std::string& archivePath);
};

// Platform checks of the other desktop platform; here they examine nothing.
class VersionCheck {
  public:
    static constexpr int kNotExamined = 100;
    static int CheckMacApp(const std::string& path, const std::string& version);
    static int CheckMacPlugin(const std::string& path, const std::string& version);
    static int CheckMacFramework(const std::string& path, const std::string& version);
    static int CheckMacLib(const std::string& path, const std::string& version);
};

// A report of the engine's errors that writes nothing on this platform.
class ZTDeploymentErrorReport {
  public:
    explicit ZTDeploymentErrorReport(const std::vector<DeployError>& errors);
    // Writes nothing; false.
    bool writeHtmlReportAtPath(const std::string& path) const;
};

}  // namespace ZT
