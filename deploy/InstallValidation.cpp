/*
 * Keeps the table of package archives, answers lookups by archive name and compares a file's MD5
 * digest with the one its row expects. The table starts from the constant rows and lives in one
 * function-local static, which UseRows replaces whole and the lookups read without a lock. A
 * caller takes a record from GetInfoForPackage and hands it to DigestMatches with the archive's
 * path. The version checks and the error report at the end give fixed results and use none of
 * their arguments.
 */
#include "deploy/InstallValidation.h"

#include "deploy/ZTDeploymentException.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

// The entries of kPackages fill these members by position, so adding or moving a member means
// changing the entries too. Plain pointers to literals let the table be constexpr; HelperRows
// copies them into strings.
struct Row {
    const char* zipName;
    bool flag1;
    bool flag2;
    bool flag3;
    const char* displayName;
    const char* productIdentifier;
    const char* version;
    const char* expectedDigest;
    uint32_t number;
};

// The archives the installer ships. The digests come with the packaged build.
constexpr Row kPackages[] = {
    {"com.tarnby.vcredist-x64-2012.zip", true, true, true, "None", "com.tarnby.vcredist-x64-2012",
     "1.0.0", "", 0},
    {"com.tarnby.ztuninstaller.zip", false, false, false, "ztuninstaller", "com.tarnby.uninstaller",
     "1.0.0", "", 5000},
    {"com.tarnby.sorrel-runtime-1.2.zip", false, false, false, "Sorrel",
     "com.tarnby.sorrel.framework", "1.2.0", "", 5000},
    {"com.tarnby.sorrel-runtime.zip", false, false, false, "Sorrel", "com.tarnby.sorrel.framework",
     "1.4.0", "", 5000},
    {"com.tarnby.app.zip", false, false, true, "Tarnby", "com.tarnby.application-manager", "1.2.2",
     "", 5000},
    {"com.tarnby.vcredist-x64-2019.zip", true, true, true, "None",
     "com.microsoft.vcredist-x64-2019", "1.0.0", "", 0},
    {"com.tarnby.service.zip", false, false, false, "Tarnby Service", "com.tarnby.service", "1.2.2",
     "", 5000},
    {"com.tarnby.branding.zip", false, false, false, "ZTBRanding", "com.tarnby.ztbranding-lib",
     "1.0.7", "", 5000},
};

// The first call builds the table, and the language runs that step once even when threads race for
// it. Later use of the returned reference is not guarded.
std::vector<InstallValidationRow>& programRows() {
    static std::vector<InstallValidationRow> rows = InstallValidation::HelperRows();
    return rows;
}

}  // namespace

std::vector<InstallValidationRow> InstallValidation::HelperRows() {
    std::vector<InstallValidationRow> rows;
    for (const Row& row : kPackages) {
        InstallInfo info;
        info.flag1 = row.flag1;
        info.flag2 = row.flag2;
        info.flag3 = row.flag3;
        info.displayName = row.displayName;
        info.productIdentifier = row.productIdentifier;
        info.version = row.version;
        info.expectedDigest = row.expectedDigest;
        info.number = row.number;
        rows.push_back({row.zipName, std::move(info)});
    }
    return rows;
}

// Nothing is merged: a name found in the old rows alone is unknown afterwards, and an empty list
// makes each lookup return false.
void InstallValidation::UseRows(std::vector<InstallValidationRow> rows) {
    programRows() = std::move(rows);
}

void InstallValidation::GetPackageZipNames(std::vector<std::string>& names) {
    names.clear();
    for (const InstallValidationRow& row : programRows()) {
        names.push_back(row.zipName);
    }
}

bool InstallValidation::GetInfoForPackage(const std::string& zipName, InstallInfo& info) {
    // The first row with the name wins should a table hold it twice, and letter case counts.
    for (const InstallValidationRow& row : programRows()) {
        if (zipName == row.zipName) {
            info = row.info;
            return true;
        }
    }
    return false;
}

bool InstallValidation::DigestMatches(const InstallInfo& info, const std::string& archivePath) {
    // The empty test comes first, so no file is read and hashed when there is nothing to compare
    // with.
    return !info.expectedDigest.empty() &&
           ZTL::FileUtils::MD5Hash(archivePath) == info.expectedDigest;
}

int VersionCheck::CheckMacApp(const std::string&, const std::string&) {
    return kNotExamined;
}

int VersionCheck::CheckMacPlugin(const std::string&, const std::string&) {
    return kNotExamined;
}

int VersionCheck::CheckMacFramework(const std::string&, const std::string&) {
    return kNotExamined;
}

int VersionCheck::CheckMacLib(const std::string&, const std::string&) {
    return kNotExamined;
}

ZTDeploymentErrorReport::ZTDeploymentErrorReport(const std::vector<DeployError>&) {}

bool ZTDeploymentErrorReport::writeHtmlReportAtPath(const std::string&) const {
    return false;
}

}  // namespace ZT
