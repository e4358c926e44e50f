/*
 * Keeps the deploy history as plain files: a manifest for each product version in the history
 * folder, receipts and installation records in a shared folder, and a note of the user who
 * installed each product. The file names are built from a key that joins product identifier and
 * version, and the listing methods take those names apart again to learn what is installed.
 * Methods that build a name from an identifier or version check the parts first, while those that
 * accept a finished key use it as given. The manifest list is read once and then shared by the
 * listing methods of the same object.
 */
#include "deploy/DeployHistory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "deploy/package/PackageManifest.h"
#include "deploy/package/SystemDirs.h"
#include "foundation/Logger.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "model/Utils.h"

namespace ZT {

namespace {

using ZTL::FileUtils::AppendFilePathComponent;

constexpr const char* kHistoryCompanyFolder = "Tarnby";

LoggingComponent* historyLog() {
    return Logger::getSharedInstance()->getLoggingComponent("deploy");
}

// The key of the manifest's product, or empty (logged) when it cannot name a file.
std::string checkedKey(const PackageManifest& manifest, const char* what) {
    const std::string& id = manifest.GetProductId();
    const std::string& version = manifest.GetProductVersion();
    if (!DeployHistory::IsSafeKeyPart(id) || !DeployHistory::IsSafeKeyPart(version)) {
        logTo(historyLog(), kLogError,
              std::string(what) + ": refusing product identifier '" + id + "' version '" + version +
                  "' as a file name");
        return std::string();
    }
    return DeployHistory::MakeManifestKey(id, version);
}

// The manifest as the package carried it: its file when it was read from one, else its text
// and a line end; false when it has neither.
bool manifestContent(const PackageManifest& manifest, std::string& content) {
    // The file takes precedence. If it is named but cannot be read, the answer is false even when
    // the manifest also holds text, so a receipt is not quietly made from a second source.
    if (!manifest.GetManifestFilePath().empty()) {
        return ZTL::FileUtils::ReadTextFile(manifest.GetManifestFilePath(), content) == 0;
    }
    if (!manifest.GetManifestText().empty()) {
        content = manifest.GetManifestText() + "\n";
        return true;
    }
    return false;
}

// A link counts as existing even if its target is gone, so SaveManifest leaves it alone instead of
// writing in its place.
bool existsNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

DeployHistory::DeployHistory(const std::string& folder) : _folder(folder) {}

DeployHistory::~DeployHistory() = default;

std::string DeployHistory::GetDefaultLocation() {
    return SystemDirs::GetPath(kSystemDir_ztdeployhistory);
}

// Does not depend on the folder given to the constructor: objects with different history folders
// share the same receipts.
std::string DeployHistory::GetReceiptsFolder() {
    return AppendFilePathComponent(
        AppendFilePathComponent(SystemDirs::GetPath(kSystemDir_usersshared), kHistoryCompanyFolder),
        kReceiptsFolderName);
}

// Joins without checking. Callers that turn the key into a file name have to pass both parts
// through IsSafeKeyPart first.
std::string DeployHistory::MakeManifestKey(const std::string& productId,
                                           const std::string& version) {
    return productId + kKeySeparator + version;
}

// Splits at the first separator. A key without one is returned whole, as an identifier with no
// version.
std::string DeployHistory::GetProductIdFromManifestKey(const std::string& key) {
    const size_t at = key.find(kKeySeparator);
    return at == std::string::npos ? key : key.substr(0, at);
}

std::string DeployHistory::GetVersionFromManifestKey(const std::string& key) {
    const size_t at = key.find(kKeySeparator);
    // The 2 is the separator's length. With the separator at position 5, a key of 10 characters
    // gives its last three, from position 7. A key of 7 characters has nothing after the separator
    // and comes back whole, so a result equal to the key means that no version was found.
    if (at == std::string::npos || at + 2 >= key.size()) {
        return key;
    }
    return key.substr(at + 2);
}

// Undoes GetManifestPath: the folder goes first, then the suffix. A name without the suffix is
// kept as it is.
std::string DeployHistory::GetManifestKeyFromPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (ZTL::Utils::StringEndsWith(name, kManifestSuffix)) {
        name.resize(name.size() - std::strlen(kManifestSuffix));
    }
    return name;
}

// Admits ASCII letters, digits and . _ + - and nothing else. As a slash is not among them, a part
// cannot lead into another folder, and the two dot names are refused separately because their
// characters would pass. "1.2.0+b3" is accepted; "a/b", "a b" and an empty text are not.
bool DeployHistory::IsSafeKeyPart(const std::string& text) {
    if (text.empty() || text == "." || text == "..") {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
}

namespace {

// The version plays no part in the name, so one note covers all versions of a product. It lies
// under the default location, whatever folder the object was made with.
std::string installingUserPath(const std::string& productId) {
    return AppendFilePathComponent(
        AppendFilePathComponent(DeployHistory::GetDefaultLocation(),
                                DeployHistory::kInstallersFolderName),
        productId);
}

}  // namespace

void DeployHistory::RecordInstallingUser(const std::string& productId, uint32_t uid) {
    if (!IsSafeKeyPart(productId)) {
        return;
    }
    // With no usable note (-1) user 1000 is recorded as 1000. If 1000 is already noted, user 1000
    // changes nothing, while user 1001 turns the note into kAdministratorsOnly.
    const int64_t recorded = InstallingUser(productId);
    // What a second user installed over the first's is no longer the first's to remove, nor the
    // second's: it becomes an administrator's.
    const int64_t owner = recorded < 0 || recorded == static_cast<int64_t>(uid)
                              ? static_cast<int64_t>(uid)
                              : kAdministratorsOnly;
    if (recorded == owner) {
        return;
    }
    const std::string path = installingUserPath(productId);
    const std::string folder = path.substr(0, path.rfind('/'));
    // The folder must exist before the file can be placed in it; if making it fails, the write is
    // not tried. The caller learns of neither failure, which is just logged.
    if (ZTL::FileUtils::MakedirsNoFollow(folder, kFolderMode) != 0 ||
        ZTL::FileUtils::ReplaceFileNoFollow(path, std::to_string(owner) + "\n", kFileMode) != 0) {
        logTo(historyLog(), kLogError, "cannot record who installed " + productId);
    }
}

// Gives the recorded user, or -1 whenever there is no note that can be relied on: a bad
// identifier, no file, wrong owner or permissions, or text that is not a plain number.
int64_t DeployHistory::InstallingUser(const std::string& productId) {
    if (!IsSafeKeyPart(productId)) {
        return -1;
    }
    const int fd = ZTL::FileUtils::OpenNoFollow(installingUserPath(productId), O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    char buffer[32] = {};
    // One byte less than the buffer is read. As the buffer starts zeroed, the text always ends in
    // a zero byte, which strtoull needs to find its end.
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    struct stat status {};
    // Asked of the open descriptor, not of the path, so the answer concerns the very file that was
    // read even if the name has been replaced since. The mask 022 covers writing by group and
    // others: 0644 passes, 0664 does not.
    const bool roots = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
                       (status.st_mode & 022) == 0;
    ::close(fd);
    if (length <= 0 || !roots) {
        return -1;
    }
    char* end = nullptr;
    const unsigned long long uid = std::strtoull(buffer, &end, 10);
    // At least one digit must have been read and the number must end the line. "1000\n" gives
    // 1000, while "1000x", an empty line and 4294967296, one more than UINT32_MAX, give -1.
    return end != buffer && (*end == '\n' || *end == '\0') && uid <= UINT32_MAX
               ? static_cast<int64_t>(uid)
               : -1;
}

void DeployHistory::ForgetInstallingUser(const std::string& productId) {
    if (IsSafeKeyPart(productId)) {
        ::unlink(installingUserPath(productId).c_str());
    }
}

std::string DeployHistory::GetManifestPath(const std::string& key) const {
    return AppendFilePathComponent(_folder, key + kManifestSuffix);
}

const std::vector<std::string>& DeployHistory::GetInstalledManifestPaths() {
    // Filled at the first call that finds a manifest and returned as it is from then on, so files
    // saved or deleted later do not show in this object. An empty list is not remembered: the
    // folder is read again next time.
    if (!_installedManifestPaths.empty()) {
        return _installedManifestPaths;
    }
    DIR* dir = ::opendir(_folder.c_str());
    if (dir == nullptr) {
        return _installedManifestPaths;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = AppendFilePathComponent(_folder, entry->d_name);
        struct stat st;
        // stat follows links, so a link to a regular manifest file is listed too. The paths keep
        // the directory's order, which is not sorted.
        if (ZTL::Utils::StringEndsWith(entry->d_name, kManifestSuffix) &&
            ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            _installedManifestPaths.push_back(path);
        }
    }
    ::closedir(dir);
    return _installedManifestPaths;
}

std::vector<std::string> DeployHistory::GetInstalledManifestKeys() {
    std::vector<std::string> keys;
    for (const std::string& path : GetInstalledManifestPaths()) {
        keys.push_back(GetManifestKeyFromPath(path));
    }
    return keys;
}

std::vector<std::string> DeployHistory::GetInstalledProductIds() {
    std::vector<std::string> ids;
    for (const std::string& key : GetInstalledManifestKeys()) {
        const std::string id = GetProductIdFromManifestKey(key);
        // Several versions of a product give its identifier once, at the place where it first
        // appeared.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

bool DeployHistory::LoadManifest(const std::string& key, PackageManifest& manifest) {
    // Cleared first, so that after a failed parse the caller does not find values of an earlier
    // manifest.
    manifest.Clear();
    return manifest.ParseManifestFile(GetManifestPath(key));
}

bool DeployHistory::SaveManifest(const PackageManifest& manifest, std::string& path) {
    const std::string key = checkedKey(manifest, "SaveManifest");
    if (key.empty()) {
        return false;
    }
    // Set as soon as the key is accepted, so the caller may hold a path even when false is
    // returned. The return value is what counts.
    path = GetManifestPath(key);
    if (const int error = ZTL::FileUtils::MakedirsNoFollow(_folder, kFolderMode)) {
        logTo(historyLog(), kLogError,
              "SaveManifest: cannot make " + _folder + ": " + std::strerror(error));
        return false;
    }
    // A history file, once written, stays as it is.
    if (!existsNoFollow(path)) {
        std::string content;
        if (!manifestContent(manifest, content)) {
            return false;
        }
        if (const int error = ZTL::FileUtils::ReplaceFileNoFollow(path, content, kFileMode)) {
            logTo(historyLog(), kLogError,
                  "SaveManifest: cannot write " + path + ": " + std::strerror(error));
        }
    }
    // The file's presence decides, whether it was written now or by an earlier call. A failed
    // write has been logged and shows here as a missing file.
    return existsNoFollow(path);
}

bool DeployHistory::SaveInstallationReceipt(const PackageManifest& manifest, std::string& path) {
    const std::string key = checkedKey(manifest, "SaveInstallationReceipt");
    if (key.empty()) {
        return false;
    }
    const std::string folder = GetReceiptsFolder();
    path = AppendFilePathComponent(folder, key + kReceiptSuffix);
    logTo(historyLog(), kLogInfo, "SaveInstallationReceipt: " + path);
    std::string content;
    if (!manifestContent(manifest, content)) {
        return false;
    }
    int error = ZTL::FileUtils::MakedirsNoFollow(folder, kFolderMode);
    if (error == 0) {
        // Unlike the history manifest, a receipt is replaced each time, so installing the same
        // version again refreshes it.
        error = ZTL::FileUtils::ReplaceFileNoFollow(path, content, kFileMode);
    }
    if (error != 0) {
        logTo(historyLog(), kLogError,
              "SaveInstallationReceipt: cannot write " + path + ": " + std::strerror(error));
        return false;
    }
    return true;
}

bool DeployHistory::SaveInstallationRecord(const PackageManifest& manifest,
                                           const ZTL::ProductData& record, std::string& path) {
    const std::string key = checkedKey(manifest, "SaveInstallationRecord");
    if (key.empty()) {
        return false;
    }
    const std::string folder = GetReceiptsFolder();
    path = AppendFilePathComponent(folder, key + kRecordSuffix);
    std::vector<std::string> keys = record.GetKeys(true);
    // Installed file paths must reach the record even when the key list does not name them. The
    // search beforehand keeps the key from being written twice.
    if (!record.GetInstalledFilePaths().empty() &&
        std::find(keys.begin(), keys.end(), ZTL::kProductInstalledFilePathsKey) == keys.end()) {
        keys.push_back(ZTL::kProductInstalledFilePathsKey);
    }
    int error = ZTL::FileUtils::MakedirsNoFollow(folder, kFolderMode);
    if (error == 0) {
        error = ZTL::FileUtils::ReplaceFileNoFollow(path, record.GetJsonForKeys(keys) + "\n",
                                                    kFileMode);
    }
    if (error != 0) {
        logTo(historyLog(), kLogError,
              "SaveInstallationRecord: cannot write " + path + ": " + std::strerror(error));
        return false;
    }
    return true;
}

std::vector<std::string> DeployHistory::GetReceiptVersions(const std::string& productId) {
    std::vector<std::string> versions;
    if (!IsSafeKeyPart(productId)) {
        return versions;
    }
    // The separator is part of the prefix, so a search for "a.b" does not pick up the files of
    // "a.bc".
    const std::string prefix = productId + kKeySeparator;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty walk instead of
    // an exception, and the result is an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(GetReceiptsFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        for (const std::string suffix : {kReceiptSuffix, kRecordSuffix}) {
            // The name must be longer than prefix and suffix together, which leaves at least one
            // character of version. With a prefix of 10, a suffix of 4 and a name of 19
            // characters, the version is the 5 characters from position 10.
            if (name.size() > prefix.size() + suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                const std::string version =
                    name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
                // A version usually has both a receipt and a record; it is listed once. Stray
                // files whose middle part could not have come from a checked key are left out.
                if (IsSafeKeyPart(version) &&
                    std::find(versions.begin(), versions.end(), version) == versions.end()) {
                    versions.push_back(version);
                }
            }
        }
    }
    return versions;
}

bool DeployHistory::RemoveInstallationReceipt(const std::string& productId,
                                              const std::string& version) {
    if (!IsSafeKeyPart(productId) || !IsSafeKeyPart(version)) {
        logTo(historyLog(), kLogError,
              "RemoveInstallationReceipt: refusing product identifier '" + productId +
                  "' version '" + version + "' as a file name");
        return false;
    }
    const std::string stem =
        AppendFilePathComponent(GetReceiptsFolder(), MakeManifestKey(productId, version));
    logTo(historyLog(), kLogInfo, "RemoveInstallationReceipt: " + stem + kReceiptSuffix);
    // The record is deleted first and its outcome kept, so both deletes are tried even when one
    // fails. True needs both to report success.
    const bool recordGone = ZTL::FileUtils::DeleteNoFollow(stem + kRecordSuffix) == 0;
    return ZTL::FileUtils::DeleteNoFollow(stem + kReceiptSuffix) == 0 && recordGone;
}

}  // namespace ZT
