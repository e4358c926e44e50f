// Placing a package's payloads by kind: fonts, extensions, applications, host items and items
// for a named system folder, all through one copy step that stashes what it overwrites.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <log4cpp/Category.hh>

#include "deploy/Deploy.h"
#include "deploy/DeployRollback.h"
#include "deploy/HostAppCheck.h"
#include "deploy/package/SystemDirs.h"
#include "foundation/Log4Cpp.h"
#include "model/FileUtils.h"

namespace ZT {

namespace fs = std::filesystem;

namespace {

log4cpp::Category& payloadsLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

// Used for the log lines only: the number of host tokens the payload names, not of hosts found on
// the machine.
std::string hostCount(const PayloadEntry& payload) {
    return std::to_string(payload.GetHosts().size());
}

// Whether `path`, made normal, lies strictly inside `folder`.
bool isInsideFolder(const fs::path& path, const fs::path& folder) {
    // Purely textual, so neither path has to exist. For folder "/a/b", "/a/b/c" gives "c" and
    // passes, "/a/b" itself gives "." and fails, and "/a/b/../c" becomes "/a/c", gives "../c" and
    // fails. The result is empty when no relative path can be formed, for example between an
    // absolute and a relative path.
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Compares whole components, so "/a/../b" is caught while a file named "..b" is not. isSafePair
// needs this besides isInsideFolder, because the latter normalises ".." away before it looks,
// whereas the file system would resolve it through whatever links lie on the path.
bool hasDotDot(const fs::path& path) {
    for (const fs::path& part : path) {
        if (part == "..") {
            return true;
        }
    }
    return false;
}

// No symbolic link between the folder and the path's parent: root must not be led elsewhere.
bool noLinkBetween(const fs::path& folder, const fs::path& path) {
    fs::path current = folder;
    const fs::path relative = path.parent_path().lexically_relative(folder);
    for (const fs::path& part : relative) {
        // A destination directly in the folder has the folder itself as its parent, which gives
        // "." here; there is nothing in between to look at.
        if (part == ".") {
            continue;
        }
        current /= part;
        // lstat looks at the link itself where stat would follow it. A component that does not
        // exist yet makes lstat fail and is passed over, since DeployPayloadToDirectory creates
        // missing parents later. Neither the folder itself nor the last component of the path is
        // examined here.
        struct stat status;
        if (::lstat(current.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return false;
        }
    }
    return true;
}

// The pair the package names must stay where it belongs before root copies it.
bool isSafePair(const Package& package, const std::string& target, const Package::SPathPair& pair) {
    const fs::path source(pair.m_source);
    const fs::path destination(pair.m_destination);
    // These checks hold for each pair, whatever the target: the source must lie strictly inside
    // the package's extracted folder, and the destination must be absolute, free of ".." and not
    // the root folder.
    if (hasDotDot(source) || hasDotDot(destination) || !destination.is_absolute() ||
        destination.lexically_normal() == "/" ||
        !isInsideFolder(source, package.GetExtractedDir())) {
        return false;
    }
    if (target.empty()) {
        return true;  // "absolutepath": the destination is the manifest's own absolute path
    }
    return isInsideFolder(destination, target) && noLinkBetween(target, destination);
}

// The folder of a system-folder token: false when the token names none here; throws 11006 for
// a supported token without a path (except "absolutepath").
bool resolveSysDir(const PayloadEntry& payload, const std::string& token, std::string& folder) {
    const ESystemDir dir = SystemDirs::TokenToEnum(token);
    // An unknown token and one not supported on this system end the same way, and each caller
    // decides what false means: DeploySysDirPayload skips the payload, DeployAppPayload throws,
    // and DeployAdobeExtensionPayload returns a failure.
    if (dir == kSystemDir_unknown || !SystemDirs::IsSupportedInCurrentOS(dir)) {
        payloadsLog().error("UNSUPPORTED payload sysdir value: " + token);
        return false;
    }
    folder = SystemDirs::GetPath(dir);
    payloadsLog().info("PayloadId: " + payload.GetID() + " -> " + folder);
    // For "absolutepath" the folder stays empty and the result is still true. The empty string
    // then travels on as the target, and isSafePair reads it as having no enclosing folder to
    // check against.
    if (folder.empty() && dir != kSystemDir_absolutepath) {
        payloadsLog().error("no path found for target sysdir value: " + token);
        throw ZTDeploymentFileException::FolderNotFound(token);
    }
    return true;
}

// One matching token is enough; the payload need not match all of them. A payload that names no
// hosts yields false, so callers test for an empty host list first and treat it as having no
// requirement.
bool anyHostMatches(HostAppCheck& hosts, const PayloadEntry& payload) {
    if (!hosts.FindHosts(false)) {
        return false;
    }
    for (const std::string& token : payload.GetHosts()) {
        std::vector<HostAppSpec> specs;
        if (hosts.MatchHostSpecs(token, specs)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Runs each payload through preconditions, preflights, placement, registry entries, postflights
// and shortcuts, in manifest order. The first error result stops the loop and is returned;
// otherwise the result is kResult_installed if at least one payload installed something, and
// neutral if none did. Exceptions from the placement pass straight through.
DeployResult Deploy::DeployPackagePayloads(Package& package, bool, std::vector<std::string>& files,
                                           bool runPostflights, float points,
                                           const std::string& text) {
    payloadsLog().info("DeployPackagePayloads");
    DeployResult result;
    const std::vector<PayloadEntry>& payloads = package.GetManifest().GetPayloadEntries();
    // Uses the same test as the loop below, so the points are divided among just the payloads the
    // loop will consider. With 30 points and 3 such payloads, each share is 10.
    const size_t count = static_cast<size_t>(
        std::count_if(payloads.begin(), payloads.end(),
                      [](const PayloadEntry& p) { return p.SupportsCurrentOS(); }));
    const float share = count > 0 ? points / static_cast<float>(count) : 0;
    float remaining = points;
    for (const PayloadEntry& payload : payloads) {
        if (!payload.SupportsCurrentOS()) {
            continue;
        }
        if (!payload.GetPreconditions().empty() && CheckPayloadPreconditions(payload) == 0) {
            payloadsLog().info("Precondition negative result: skipping payload " + payload.GetID());
            continue;
        }
        for (const PayloadEntry::SPreOrPostflight& flight : payload.GetPreflights()) {
            RunPreOrPostflight(flight, package);
        }
        std::vector<std::string> payloadFiles;
        const DeployResult placed = DeployPayload(payload, package, payloadFiles);
        // Taken over before the result is examined, so the caller also learns of items placed by a
        // payload that then returned an error.
        files.insert(files.end(), payloadFiles.begin(), payloadFiles.end());
        if (share > 0 && remaining > 0) {
            IncrementProgress(share);
            ReportProgress(text.c_str(), 0);
            remaining -= share;
        }
        // The test reads the status as unsigned: -1 becomes 4294967295, which is greater than 1,
        // while 0 and 1 pass.
        if (IsErrorResult(placed.result)) {
            result = placed;
            break;
        }
        if (placed.result == kResult_installed) {
            result = placed;
        }
        // Cancelling takes effect between placement and the payload's later steps, so a copy under
        // way is finished first and the placed items are already known to the rollback.
        if (IsCancelled()) {
            payloadsLog().info("Installation cancelled");
            throw ZTDeploymentCancelledException();
        }
        for (const PayloadEntry::SRegistryEntry& entry : payload.GetRegistryEntries()) {
            MakeRegistryEntry(entry, false);
        }
        if (runPostflights) {
            for (const PayloadEntry::SPreOrPostflight& flight : payload.GetPostflights()) {
                RunPreOrPostflight(flight, package);
            }
        }
        // payloadFiles holds the items of this payload alone, while files gathers those of the
        // whole package; the shortcut step gets both.
        for (const PayloadEntry::SShortcut& shortcut : payload.GetShortcuts()) {
            MakeShortcut(shortcut, payload, payloadFiles, files);
        }
    }
    // Hands out what skipped payloads or an early stop left over, so the step still uses up its
    // points. If one of three payloads with a share of 10 fails its precondition, the last 10 are
    // added here; with no supported payload, all points are.
    if (remaining > 0) {
        IncrementProgress(remaining);
    }
    return result;
}

DeployResult Deploy::DeployPayload(const PayloadEntry& payload, Package& package,
                                   std::vector<std::string>& files) {
    payloadsLog().info("#############");
    payloadsLog().info("DeployPayload: '" + payload.GetID() + "' from package '" +
                       package.GetPackageName() + "'");
    payloadsLog().info("#############");
    if (_verbose) {
        std::cout << "[v] Deploying payload " << payload.GetID() << std::endl;
    }
    DeployResult result;
    // The order of the tests matters: the font type is checked first, so a font payload goes to
    // the font path whatever its deployment flags say. A payload that fits no branch keeps the
    // neutral result and places nothing.
    if (payload.GetType() == PayloadEntry::kPayloadType_fonts) {
        result = DeployFontPayload(payload, package, files);
    } else if (payload.IsAdobeCEFDeployment()) {
        result = DeployAdobeExtensionPayload(payload, package, files);
    } else if (payload.IsApplicationDeployment()) {
        result = DeployAppPayload(payload, package, files);
    } else if (payload.IsHostAppDeployment()) {
        result = DeployHostPayload(payload, package, files);
    } else if (payload.IsSysDirDeployment()) {
        result = DeploySysDirPayload(payload, package, files, false);
    }
    payloadsLog().info("-------------");
    return result;
}

DeployResult Deploy::DeployFontPayload(const PayloadEntry& payload, Package& package,
                                       std::vector<std::string>& files) {
    payloadsLog().info("DeployFontPayload: " + payload.GetID() +
                       " hosts-req-count: " + hostCount(payload));
    std::string folder;
    resolveSysDir(payload, payload.GetSysDir(), folder);
    // Fonts already present stay as they are.
    return DeploySysDirPayload(payload, package, files, true);
}

// Hosts are checked before the folder is resolved, so a payload whose hosts are absent is skipped
// without an error even if its folder could not be found. With keepExisting, items already at
// their destination are left alone.
DeployResult Deploy::DeploySysDirPayload(const PayloadEntry& payload, Package& package,
                                         std::vector<std::string>& files, bool keepExisting) {
    payloadsLog().info("DeploySysDirPayload: " + payload.GetID() +
                       " hosts-req-count: " + hostCount(payload));
    if (!payload.GetHosts().empty() && !anyHostMatches(*_hostAppCheck, payload)) {
        payloadsLog().warn("Required host application(s) not found for payload " + payload.GetID() +
                           ", skipping...");
        return DeployResult();
    }
    std::string target;
    if (!resolveSysDir(payload, payload.GetSysDir(), target)) {
        target.clear();
        // The path expansion of a payload without a target yields nothing to install.
        return DeployResult();
    }
    return DeployPayloadToDirectory(payload, package, target, files, keepExisting);
}

// A missing host skips the payload with a neutral result, while an undetermined folder or a Zxp
// file returns kResult_failed, which ends the loop in DeployPackagePayloads. A supported token
// without a path does not return at all: resolveSysDir throws.
DeployResult Deploy::DeployAdobeExtensionPayload(const PayloadEntry& payload, Package& package,
                                                 std::vector<std::string>& files) {
    payloadsLog().info("DeployAdobeExtensionPayload: " + payload.GetID() +
                       " hosts-req-count: " + hostCount(payload));
    if (!payload.GetHosts().empty() && !RequiredHostsFound(payload)) {
        payloadsLog().warn("Required host application(s) not found for payload " + payload.GetID() +
                           ", skipping...");
        return DeployResult();
    }
    std::string target;
    if (!DetermineDeploymentDirectory(payload, target, SystemDirs::kSysDirToken_adobe_cep)) {
        const std::string message = "Deployment Target Directory could not be determined.";
        payloadsLog().error(message);
        return {kResult_failed, kDeployCode_NoDeploymentTarget, message};
    }
    if (payload.IsZxpFile()) {
        const std::string message =
            "Installation of Zxp file currently unsupported, use an extracted directory instead";
        payloadsLog().error(message);
        return {kResult_failed, kDeployCode_ZxpUnsupported, message};
    }
    return DeployPayloadToDirectory(payload, package, target, files, false);
}

DeployResult Deploy::DeployAppPayload(const PayloadEntry& payload, Package& package,
                                      std::vector<std::string>& files) {
    if (!payload.GetHosts().empty() && !anyHostMatches(*_hostAppCheck, payload)) {
        payloadsLog().warn("Required host application(s) not found for payload " + payload.GetID() +
                           ", skipping...");
        return DeployResult();
    }
    payloadsLog().info("Deploying application " + payload.GetID());
    std::string target;
    // Without a token the application goes to the standard applications folder. With one, an
    // unusable token is an exception here, not a skipped payload as in DeploySysDirPayload.
    if (payload.GetSysDir().empty()) {
        target = SystemDirs::GetPath(kSystemDir_applications);
    } else if (!resolveSysDir(payload, payload.GetSysDir(), target)) {
        throw ZTDeploymentSystemException::OperationNotSupported(
            "UNSUPPORTED payload sysdir value: " + payload.GetSysDir());
    }
    // Also reached with "absolutepath", which resolveSysDir lets through with an empty folder: an
    // application needs a real target folder.
    if (target.empty()) {
        payloadsLog().error("no install path found for app payload: " + payload.GetID());
        throw ZTDeploymentFileException::FolderNotFound(target);
    }
    // Collected in a list of its own, because the uninstall record below must name this
    // application's files and nothing else. The two empty strings are the key and name that
    // DeployHostPayload fills in from the host.
    std::vector<std::string> appFiles;
    const DeployResult result = DeployPayloadToDirectory(payload, package, target, appFiles, false);
    _legacyInstallRecords.push_back(
        {package.GetManifest().GetLegacyUninstallToolArgs(), "", "", appFiles});
    files.insert(files.end(), appFiles.begin(), appFiles.end());
    return result;
}

// Places the payload once for each distinct folder among the hosts that match its tokens. Having
// no hosts on the machine, or no match for a token, is not an error.
DeployResult Deploy::DeployHostPayload(const PayloadEntry& payload, Package& package,
                                       std::vector<std::string>& files) {
    payloadsLog().debug("ZT::Deploy::DeployHostPayload");
    DeployResult result;
    std::vector<std::string> done;
    if (!_hostAppCheck->FindHosts(false)) {
        payloadsLog().info("No hosts detected on machine, skipping payload " + payload.GetID());
        return result;
    }
    for (const std::string& token : payload.GetHosts()) {
        std::vector<HostAppSpec> specs;
        if (!_hostAppCheck->MatchHostSpecs(token, specs)) {
            payloadsLog().debug("No matching hosts found for payload " + payload.GetID() +
                                ", skipping...");
            continue;
        }
        for (const HostAppSpec& spec : specs) {
            std::string target = spec.hostPluginPath;
            // Presets and scripts have folders of their own; other deployments use the host's
            // plug-in folder. For the two tokens below, the shared folder replaces the plug-in
            // folder, but only if the host has a plug-in path.
            if (payload.GetDeployment() == PayloadEntry::kDeployment_hostpresets) {
                target = spec.hostPresetsPath;
            } else if (payload.GetDeployment() == PayloadEntry::kDeployment_hostscripts) {
                target = spec.hostScriptsPath;
            } else if ((token == HostAppCheck::kHostToken_AdobeAEPlusPremiere ||
                        token == HostAppCheck::kHostToken_AdobeAE_MediaCore) &&
                       !spec.hostPluginPath.empty()) {
                target = spec.hostSharedPath;
            }
            // Several hosts can resolve to the same folder, such as a shared one. Copying into it
            // again would stash the items just placed as if they were originals, and a rollback
            // would then put them back instead of removing them.
            if (std::find(done.begin(), done.end(), target) != done.end()) {
                continue;
            }
            // A fresh list for each host keeps its uninstall record to the files placed for that
            // host.
            std::vector<std::string> hostFiles;
            result = DeployPayloadToDirectory(payload, package, target, hostFiles, false);
            if (result.result != kResult_installed) {
                break;
            }
            std::string key;
            std::string name;
            spec.GetLegacyMacUninstallTokens(key, name);
            _legacyInstallRecords.push_back(
                {package.GetManifest().GetLegacyUninstallToolArgs(), key, name, hostFiles});
            files.insert(files.end(), hostFiles.begin(), hostFiles.end());
            done.push_back(target);
        }
    }
    // The last copy alone does not decide the outcome: if it placed nothing but an earlier folder
    // was filled, the payload still counts as installed. An error status is kept.
    if (!IsErrorResult(result.result) && !done.empty()) {
        result = {kResult_installed, kDeployCode_None, ""};
    }
    return result;
}

// Works pair by pair: check the paths, make the parent folder, stash what is there, journal the
// placement, copy, verify, record. Returns kResult_installed once at least one item was placed and
// kResult_ok if there was nothing to place. A folder that cannot be made is returned as an error,
// while a refused or failed copy throws. Pairs placed before a failure stay recorded in _rollback,
// which can undo them.
DeployResult Deploy::DeployPayloadToDirectory(const PayloadEntry& payload, Package& package,
                                              const std::string& target,
                                              std::vector<std::string>& files, bool keepExisting) {
    payloadsLog().info("DeployPayloadToDirectory: '" + payload.GetID() + "' -> " + target);
    DeployResult result;
    std::vector<Package::SPathPair> pairs;
    package.GetPayloadPaths(target, payload, pairs);
    payloadsLog().info("Found " + std::to_string(pairs.size()) + " items to copy.");
    const std::string key = package.GetManifest().GetManifestKey();
    for (const Package::SPathPair& pair : pairs) {
        // Checked before anything is touched for this pair. The -1 in the exception stands in for
        // a copy error code, as no copy was tried.
        if (!isSafePair(package, target, pair)) {
            payloadsLog().error("refusing to copy '" + pair.m_source + "' to '" +
                                pair.m_destination + "': the path leaves its folder");
            throw ZTDeploymentFileException::FileCopyFailed(pair.m_source, pair.m_destination, -1);
        }
        const std::string parent = fs::path(pair.m_destination).parent_path().string();
        if (parent.empty()) {
            payloadsLog().warn(
                "Destination parent path is an empty string, cannot process this payload.");
            continue;
        }
        if (!ZTL::FileUtils::DirectoryExists(parent)) {
            payloadsLog().info("Creating target dir: '" + parent + "'");
            // Nothing the engine makes is world-writable, below the shared folder included.
            ZTL::FileUtils::MakedirsNoFollow(parent, kFolderMode);
            // The folder is looked for again, so success is judged by what exists on disk and not
            // by what the creating call reports.
            if (!ZTL::FileUtils::DirectoryExists(parent)) {
                const std::string message = "failed to create directory at " + parent;
                payloadsLog().error(message);
                return {kResult_folderFailed, kDeployCode_DirectoryCreationFailed, message};
            }
        }
        struct stat status;
        // lstat also finds a symbolic link whose target is gone, so such a link is stashed like
        // any other item and not mistaken for a free place.
        if (::lstat(pair.m_destination.c_str(), &status) == 0) {
            // A kept item enters neither files nor the rollback records. If it did, a rollback
            // would delete something this deployment never placed.
            if (keepExisting) {
                continue;
            }
            if (!_rollback->StashFilesAtPath(pair.m_destination)) {
                // The original could not be kept aside: overwriting it would lose it.
                payloadsLog().error("could not stash the existing '" + pair.m_destination + "'");
                throw ZTDeploymentFileException::FileCopyFailed(pair.m_source, pair.m_destination,
                                                                -1);
            }
        }
        payloadsLog().info("Copy '" + pair.m_source + "' -> " + pair.m_destination);
        // Must come after the stashing and before the copy: if the process dies during the copy,
        // the journal already names the destination as something to remove.
        _rollback->NotePlacement(pair.m_destination);
        const int copied = ZTL::FileUtils::Copy(pair.m_source, pair.m_destination);
        if (copied != 0) {
            payloadsLog().error("File copy failed with error code " + std::to_string(copied));
            // A tree copy that stopped half way is in nobody's records: without this the rollback
            // would leave it, and could not put the stashed original back in its place.
            ZTL::FileUtils::DeleteNoFollow(pair.m_destination);
            throw ZTDeploymentFileException::FileCopyFailed(pair.m_source, pair.m_destination,
                                                            copied);
        }
        // A zero from Copy is not taken as proof; the item must really be there before it is
        // reported and recorded as installed.
        if (::lstat(pair.m_destination.c_str(), &status) != 0) {
            payloadsLog().error("Despite apparent success, no destination file exists at " +
                                pair.m_destination);
            throw ZTDeploymentFileException::FileCopyFailed(pair.m_source, pair.m_destination,
                                                            copied);
        }
        files.push_back(pair.m_destination);
        // The manifest key and payload id only group the entries; the rollback deletes by path.
        _rollback->AddInstalledItem(key, payload.GetID(), pair.m_destination);
        result = {kResult_installed, kDeployCode_None, ""};
    }
    return result;
}

// Only a token that SystemDirs does not know is replaced by the default. A known token that this
// system does not support is kept, and resolveSysDir then returns false.
bool Deploy::DetermineDeploymentDirectory(const PayloadEntry& payload, std::string& folder,
                                          const std::string& defaultToken) {
    std::string token = payload.GetSysDir();
    if (SystemDirs::TokenToEnum(token) == kSystemDir_unknown) {
        token = defaultToken;
    }
    return resolveSysDir(payload, token, folder);
}

bool Deploy::RequiredHostsFound(const PayloadEntry& payload) {
    return !payload.GetHosts().empty() && anyHostMatches(*_hostAppCheck, payload);
}

}  // namespace ZT
