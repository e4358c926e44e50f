/*
 * Carries a package from a path on disk to the pairs of source and destination that an install
 * places. The constructor decides between archive and folder, Validate reads the entry lists and
 * the manifest from the archive, and ExtractZipToDir sets the folder from which GetPayloadPaths
 * builds its sources. GetPayloadPaths therefore needs an extracted folder, and its payloads come
 * from a manifest that Validate has parsed. HasSafePaths and GetPayloadPaths apply the same source
 * and subpath tests, so a payload accepted by the first is not refused for those paths by the
 * second.
 */
#include "deploy/package/Package.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <stdexcept>

#include "deploy/package/SystemDirs.h"
#include "foundation/Logger.h"
#include "foundation/PlatformLocations.h"
#include "foundation/RelativePath.h"
#include "foundation/Zip.h"
#include "model/FileUtils.h"
#include "model/Utils.h"

namespace ZT {

namespace {

using ZTL::FileUtils::AppendFilePathComponent;

// Both include the dot because extension() returns it. The comparison is case-sensitive, so
// "a.ZIP" is not taken as an archive.
constexpr const char* kZipExtension = ".zip";
constexpr const char* kPackageExtension = ".ztpkg";

LoggingComponent* log() {
    return Logger::getSharedInstance()->getLoggingComponent("deploy");
}

// The empty path is refused first, so a member that was never set answers false. stat follows
// symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path that ends in a slash gives an empty name: "a/b/" yields "", "a/b" yields "b".
std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks for the dot in the last component only, so "/x.zip/data" has no extension. With several
// dots the last one counts: "a.tar.zip" gives ".zip".
std::string extension(const std::string& path) {
    const std::string name = lastComponent(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Archive folder entries may end in a slash while names cut out of file paths do not; this brings
// both to one form. Only one slash goes: "a//" becomes "a/".
std::string stripOneSlash(std::string text) {
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// A subpath is relative, or, for "absolutepath" only, absolute; never climbing. The result is
// normalised (relative, without a leading "/"); false when it is refused.
bool normaliseSubpath(const PayloadEntry& payload, std::string& out, bool& absolute) {
    out.clear();
    const std::string& subpath = payload.GetSubpath();
    absolute = !subpath.empty() && subpath[0] == '/';
    // No subpath is allowed and differs from a refused one: the result is true with out left
    // empty.
    if (subpath.empty()) {
        return true;
    }
    if (absolute && payload.GetSysDir() != SystemDirs::kSysDirToken_absolutepath) {
        return false;
    }
    // Leading slashes are dropped before normalising, so "//Library/X" is handled as "Library/X".
    // A subpath made of slashes alone has nothing left and is refused through the empty result.
    const size_t start = subpath.find_first_not_of('/');
    out = start == std::string::npos ? std::string()
                                     : NormaliseRelativePath(subpath.substr(start), false);
    return !out.empty();
}

}  // namespace

// The extension alone selects the archive branch, so a folder named "x.zip" throws instead of
// being taken as an extracted folder. A path that is neither archive nor folder does not throw; it
// leaves both members empty, and ZipExists and ExtractedDirExists then return false.
Package::Package(const std::string& path) {
    const std::string ext = extension(path);
    if (ext == kZipExtension || ext == kPackageExtension) {
        if (!isRegularFile(path)) {
            throw std::runtime_error("File not found at path " + path);
        }
        m_zipPath = path;
    } else if (isDirectory(path)) {
        m_extractedDir = path;
    }
}

Package::~Package() = default;

bool Package::ZipExists() const {
    return isRegularFile(m_zipPath);
}

bool Package::ExtractedDirExists() const {
    return isDirectory(m_extractedDir);
}

bool Package::ManifestExists() const {
    return isRegularFile(m_manifestPath);
}

std::string Package::GetPackageName() const {
    return m_zipPath.empty() ? m_manifest.GetProductId() : lastComponent(m_zipPath);
}

bool Package::ExtractZipToDir(const std::string& folder) {
    if (!ZipExists() || Zip::Extract(m_zipPath, folder) != Zip::kExtractOk) {
        return false;
    }
    // Set only after a successful extraction, so a failed one keeps the previous folder.
    m_extractedDir = folder;
    return ExtractedDirExists();
}

bool Package::HasSafePaths(const PayloadEntry& payload) {
    std::string subpath;
    bool absolute = false;
    // An empty normalised source means refusal, which also rules out a payload without a source.
    return NormaliseRelativePath(payload.GetSource(), false).size() > 0 &&
           normaliseSubpath(payload, subpath, absolute);
}

bool Package::sourceInArchive(const PayloadEntry& payload) const {
    const std::string& source = payload.GetSource();
    const bool endsWithStar = !source.empty() && source.back() == '*';
    std::string trimmed = endsWithStar ? source.substr(0, source.size() - 1) : source;
    const bool hasStar = trimmed.find('*') != std::string::npos;
    trimmed = stripOneSlash(trimmed);
    const std::string pattern = stripOneSlash(source);

    // Folders listed as entries, and those only implied by the files below them.
    std::set<std::string> folders;
    for (const auto& folder : m_folderEntries) {
        folders.insert(stripOneSlash(folder));
    }
    for (const auto& file : m_fileEntries) {
        // Adds each parent of a file: "a/b/c.txt" gives "a" and "a/b". Without this, a folder
        // source would not be found in an archive that lists files only.
        for (size_t slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1)) {
            folders.insert(file.substr(0, slash));
        }
    }
    for (const auto& name : folders) {
        if (name == trimmed ||
            ((endsWithStar || hasStar) && ZTL::FileUtils::FileNameMatch(pattern, name))) {
            return true;
        }
    }
    for (const auto& file : m_fileEntries) {
        // With a trailing star the text before it is a plain prefix, so "fx*" accepts "fx1.bin".
        // The source "*" leaves an empty prefix, which the first file entry satisfies.
        if (endsWithStar ? file.compare(0, trimmed.size(), trimmed) == 0
            : hasStar    ? ZTL::FileUtils::FileNameMatch(trimmed, file)
                         : file == trimmed) {
            return true;
        }
    }
    return false;
}

bool Package::Validate(bool manifestOnly) {
    const std::string archiveName = lastComponent(m_zipPath);
    if (!ZipExists()) {
        logTo(log(), kLogWarning,
              "In ZT::Package::Validate - zip does not exist at " + archiveName);
        return false;
    }
    if (Zip::ReadZipEntries(m_zipPath, m_fileEntries, m_folderEntries) != 0) {
        logTo(log(), kLogError, "ReadZipEntries failed for " + archiveName);
        return false;
    }

    bool found = false;
    bool ok = true;
    for (const auto& entry : m_fileEntries) {
        // Only names without a slash count, so a manifest inside a folder of the archive is
        // ignored.
        if (!ZTL::Utils::StringEndsWith(entry, PackageManifest::kManifestFileSuffix) ||
            entry.find('/') != std::string::npos) {
            continue;
        }
        // The first root manifest stays the parsed one. A further one makes the result false, but
        // the loop goes on so that each extra one is logged.
        if (found) {
            logTo(
                log(), kLogWarning,
                "In ZT::Package::Validate - multiple root manifests found in " + GetPackageName());
            ok = false;
            continue;
        }
        found = true;
        std::vector<char> bytes;
        if (Zip::ReadZipFileBytes(m_zipPath, entry, bytes, PackageManifest::kMaxManifestBytes) !=
            0) {
            logTo(log(), kLogError,
                  "Reading zip file byts of manifest.xml failed for " + archiveName);
            ok = false;
            continue;
        }
        if (!m_manifest.ParseManifestXML(std::string(bytes.begin(), bytes.end()))) {
            logTo(log(), kLogError, "Manifest XML parsing failed for " + GetPackageName());
            return false;
        }
    }
    if (!found) {
        logTo(log(), kLogError, "No manifest XML file found in " + archiveName);
        return false;
    }
    // An earlier failure wins over manifestOnly; otherwise manifestOnly ends here with true,
    // before any payload is checked.
    if (!ok || manifestOnly) {
        return ok;
    }

    for (const auto& payload : m_manifest.GetPayloadEntries()) {
        // Payloads for other platforms may lack a source in this archive without failing it.
        if (!payload.SupportsCurrentOS()) {
            continue;
        }
        const std::string prefix = "Error in package " + GetPackageName() + "- ";
        if (!HasSafePaths(payload)) {
            logTo(log(), kLogError,
                  prefix + "payload " + payload.GetID() +
                      " has a source or subpath that leaves its folder.");
            return false;
        }
        if (!sourceInArchive(payload)) {
            logTo(log(), kLogError,
                  prefix + "cannot find source for payload " + payload.GetID() + ", source " +
                      payload.GetSource());
            return false;
        }
        if (payload.GetDeployment() == PayloadEntry::kDeployment_sysdir &&
            payload.GetSysDir().empty()) {
            logTo(log(), kLogError,
                  prefix + " payload " + payload.GetID() +
                      " has deployment=sysdir with no sysdir value set.");
            return false;
        }
    }
    return true;
}

bool Package::GetPayloadPaths(const std::string& destFolder, const PayloadEntry& payload,
                              std::vector<SPathPair>& out) const {
    // Only "absolutepath" may come without a destination folder, because its subpath can supply
    // the whole destination.
    const bool absolutePath = payload.GetSysDir() == SystemDirs::kSysDirToken_absolutepath;
    if (destFolder.empty() && !absolutePath) {
        logTo(log(), kLogError,
              std::string("unexpected logic issue in ZT::Package::") + "GetPayloadPaths" +
                  " - destPath is empty.");
        return false;
    }
    std::string subpath;
    bool absoluteSubpath = false;
    const std::string source = NormaliseRelativePath(payload.GetSource(), false);
    if (source.empty() || !normaliseSubpath(payload, subpath, absoluteSubpath)) {
        logTo(log(), kLogError,
              "Refused payload " + payload.GetID() + ": its source or subpath leaves its folder");
        return false;
    }
    std::string destBase = destFolder;
    // With a destination folder the subpath is appended to it, even for "absolutepath". Without
    // one, "Library/X" is passed to getSystemPath as "/Library/X".
    if (!subpath.empty()) {
        destBase = destBase.empty() ? PlatformLocations::getSystemPath("/" + subpath)
                                    : AppendFilePathComponent(destBase, subpath);
    }
    // Without either folder a path would be taken from, or put at, the file-system root.
    if (m_extractedDir.empty() || (destBase.empty() && payload.HasWildcard())) {
        logTo(log(), kLogError,
              "No extracted folder or destination for payload " + payload.GetID());
        return false;
    }
    // Cleared only after the last refusal, so a false return leaves the caller's list as it was.
    out.clear();

    if (payload.HasWildcard()) {
        const std::string joined = AppendFilePathComponent(m_extractedDir, source);
        const std::string pattern = lastComponent(joined);
        const std::string folder = joined.substr(0, joined.size() - pattern.size() - 1);
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                if (pattern == "*" || ZTL::FileUtils::FileNameMatch(pattern, name)) {
                    out.push_back({AppendFilePathComponent(folder, name),
                                   AppendFilePathComponent(destBase, name)});
                }
            }
            ::closedir(dir);
        }
        // Also reached when the folder cannot be opened or nothing matches, so true can come with
        // an empty list.
        return true;
    }
    const std::string destination =
        destBase.empty() ? std::string() : AppendFilePathComponent(destBase, lastComponent(source));
    if (destination.empty()) {
        logTo(log(), kLogError,
              std::string("dest path is empty in ZT::Package::") + "GetPayloadPaths" + " line " +
                  std::to_string(277));
    }
    // Only the last component of the source is kept at the destination: "fx/Glow.bin" lands as
    // "Glow.bin" directly under the base.
    out.push_back({AppendFilePathComponent(m_extractedDir, source), destination});
    return true;
}

}  // namespace ZT
