/*
 * Builds the text of a product's uninstall script in memory and appends it to the script file one
 * section at a time. Both writers take the same path: begin settles the script's path, reads the
 * lines already in the file and, for a new script only, composes its opening; the writer adds its
 * section to that text, and append puts the whole into the file. The lines read back keep a
 * repeated deployment from adding the same delete line or tool call again. begin and append share
 * _scriptPath, so begin has to succeed before append is called.
 */
#include "deploy/UninstallScriptMaker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "deploy/DeployHistory.h"
#include "deploy/ScriptMaker.h"
#include "deploy/UninstallScriptReader.h"
#include "deploy/package/Package.h"
#include "deploy/package/PackageManifest.h"
#include "deploy/package/SystemDirs.h"
#include "foundation/Logger.h"
#include "foundation/WholeLineWriter.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "model/UniqueFd.h"

namespace ZT {

namespace {

using ZTL::FileUtils::AppendFilePathComponent;

// Part of both the script folder and the tool path. Tool lines hold the full tool path as text, so
// a change here does not reach scripts already on disk.
constexpr const char* kScriptCompanyFolder = "Tarnby";
constexpr const char* kScriptFolder = "uninstall";
constexpr const char* kServicesFolder = "Services";
constexpr const char* kToolName = "ztuninstaller";
constexpr const char* kScriptPrefix = "uninstall-";

LoggingComponent* scriptMakerLog() {
    return Logger::getSharedInstance()->getLoggingComponent("deploy");
}

// Adds the line unless the maker refused it (an empty line).
void addLine(std::string& text, const std::string& line) {
    if (!line.empty()) {
        text += line;
        text += '\n';
    }
}

void addEmptyLine(std::string& text) {
    text += '\n';
}

std::string uninstallingText(const std::string& name, const std::string& version) {
    return "Uninstalling " + name + " v" + version;
}

// Uses lstat, so a symbolic link is judged as a link and its target is not taken for the script.
// False also when nothing is there or the lookup fails.
bool isLstatRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True for whatever occupies the path, including a folder or a link whose target is gone. A lookup
// that fails for another reason, such as a parent folder that may not be searched, also gives
// false.
bool lstatExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

UninstallScriptMaker::UninstallScriptMaker() = default;

UninstallScriptMaker::~UninstallScriptMaker() = default;

std::string UninstallScriptMaker::GetScriptDirectory() {
    return AppendFilePathComponent(
        AppendFilePathComponent(SystemDirs::GetPath(kSystemDir_usersshared), kScriptCompanyFolder),
        kScriptFolder);
}

std::string UninstallScriptMaker::GetUninstallerToolPath() {
    std::string path = SystemDirs::GetPath(kSystemDir_appsupport);
    for (const char* component : {kScriptCompanyFolder, kServicesFolder, kToolName}) {
        path = AppendFilePathComponent(path, component);
    }
    return path;
}

bool UninstallScriptMaker::DetermineUninstallScriptPath(const Package& package,
                                                        const ZTL::ProductData& product) {
    return DetermineUninstallScriptPath(package.GetManifest(), product);
}

bool UninstallScriptMaker::DetermineUninstallScriptPath(const PackageManifest& manifest,
                                                        const ZTL::ProductData& product) {
    std::string identifier = product.GetValue(ZTL::kProductIdentifierKey);
    std::string version = product.GetValue(ZTL::kProductVersionKey);
    // The two values are used as a pair: if the record has an identifier but no version, both come
    // from the manifest, so a name never mixes the two sources.
    if (identifier.empty() || version.empty()) {
        identifier = manifest.GetProductId();
        version = manifest.GetProductVersion();
    }
    // Checked before the values become part of a file name. On refusal _scriptPath keeps whatever
    // it held before the call.
    if (!DeployHistory::IsSafeKeyPart(identifier) || !DeployHistory::IsSafeKeyPart(version)) {
        logTo(scriptMakerLog(), kLogError,
              "Uninstall script: refusing product identifier '" + identifier + "' version '" +
                  version + "' as a file name");
        return false;
    }
    // Identifier "app.one" with version "2.0" gives "uninstall-app.one_v2.0.sh", so each version
    // of a product has its own script.
    _scriptPath = AppendFilePathComponent(
        GetScriptDirectory(), kScriptPrefix + DeployHistory::MakeManifestKey(identifier, version) +
                                  ScriptMaker::GetScriptFileSuffix());
    return true;
}

bool UninstallScriptMaker::begin(const PackageManifest& manifest, const ZTL::ProductData& product,
                                 bool serviceBased, std::vector<std::string>& existingLines,
                                 bool& exists, std::string& text) {
    // A path that is already set is kept, whatever product is passed in. To use the same object
    // for another product, call DetermineUninstallScriptPath first.
    if (_scriptPath.empty() && !DetermineUninstallScriptPath(manifest, product)) {
        return false;
    }
    existingLines.clear();
    if (isLstatRegularFile(_scriptPath)) {
        ZTL::FileUtils::ReadTextFileLines(_scriptPath, existingLines);
    }
    // Wider than the regular-file test above: a link or folder at the path also counts as
    // existing, with no lines read. No opening is composed for it, and append is the step that
    // turns it down.
    exists = lstatExists(_scriptPath);
    if (exists) {
        return true;
    }
    if (serviceBased) {
        std::cout << "DEBUG uninstall script does not exist at " << _scriptPath
                  << ", creating it..." << std::endl;
    }
    // The call returns the error number itself, 0 for success, which is why the message uses that
    // value and not errno.
    if (const int error = ZTL::FileUtils::MakedirsNoFollow(GetScriptDirectory(), kFolderMode)) {
        logTo(
            scriptMakerLog(), kLogError,
            "Uninstall script: cannot make " + GetScriptDirectory() + ": " + std::strerror(error));
        return false;
    }
    // Serves only to produce the fixed start of a script; from here on the text grows as a plain
    // string. Nothing is on disk yet apart from the folder, so a writer that gives up before
    // append leaves no script holding just an opening.
    ScriptMaker start;
    start.WriteScriptStart();
    text = start.GetText();
    addEmptyLine(text);
    // The product's own greeting needs a display name. Without one the opening is just the script
    // start and an empty line, and the section heading comes from the writer.
    const std::string displayName = product.GetValue(ZTL::kProductDisplayNameKey);
    if (!displayName.empty()) {
        const std::string identifier = product.GetValue(ZTL::kProductIdentifierKey);
        const std::string version = product.GetValue(ZTL::kProductVersionKey);
        addLine(text, ScriptMaker::MakeEchoLine(uninstallingText(displayName, version)));
        addEmptyLine(text);
        if (serviceBased) {
            addLine(text, MakeZTUninstallLine(GetUninstallerToolPath(), identifier, version));
            addEmptyLine(text);
        }
    }
    return true;
}

bool UninstallScriptMaker::append(const std::string& text) {
    // The mode given here counts only when the file is created, and the umask may still take bits
    // away from it. The fchmod below sets the exact mode for new and old files alike.
    ZTL::UniqueFd fd(
        ZTL::FileUtils::OpenNoFollow(_scriptPath, O_WRONLY | O_APPEND | O_CREAT, kScriptMode));
    if (!fd.valid()) {
        logTo(scriptMakerLog(), kLogError,
              "Uninstall script: cannot open " + _scriptPath + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // written even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        logTo(scriptMakerLog(), kLogError, "Uninstall script: not a regular file: " + _scriptPath);
        return false;
    }
    // Root runs it: nobody else may change it, whatever mode it had.
    if (::fchmod(fd.get(), kScriptMode) != 0) {
        // Only a warning: the section is still written, and the result depends on the write and
        // the close.
        std::cerr << "WARNING: stat() return non-zero when attempting to make script executable "
                     "for path "
                  << _scriptPath << std::endl;
    }
    // Root runs the script: a section cut short (a full disk) would end in half a command.
    if (!WriteWholeOrNothing(fd.get(), text.data(), text.size())) {
        logTo(scriptMakerLog(), kLogError,
              "Uninstall script: cannot write " + _scriptPath + ": " + std::strerror(errno));
        return false;
    }
    // Closing is part of the result, so an error that shows up only then makes the call report
    // failure.
    return fd.close();
}

bool UninstallScriptMaker::MakeUninstallScript(const std::vector<std::string>& files,
                                               const Package& package,
                                               const ZTL::ProductData& product,
                                               const std::string& extraPath) {
    return MakeUninstallScript(files, package.GetManifest(), product, extraPath);
}

bool UninstallScriptMaker::MakeUninstallScript(const std::vector<std::string>& files,
                                               const PackageManifest& manifest,
                                               const ZTL::ProductData& product,
                                               const std::string& extraPath) {
    std::vector<std::string> existing;
    bool exists = false;
    std::string text;
    if (!begin(manifest, product, false, existing, exists, text)) {
        return false;
    }
    // This heading is added on every call, while the opening from begin occurs once per file. It
    // names the manifest's product, so a script that several packages share shows which section
    // belongs to which.
    addLine(text, ScriptMaker::MakeEchoLine(
                      uninstallingText(manifest.GetProductId(), manifest.GetProductVersion())));
    addEmptyLine(text);
    std::vector<std::string> paths = files;
    if (!extraPath.empty()) {
        paths.push_back(extraPath);
    }
    for (const std::string& path : paths) {
        // An empty line means the path was refused. It is logged and skipped, so one bad path does
        // not cost the other paths their delete lines.
        const std::string line = ScriptMaker::MakeFileDeleteLine(path);
        if (line.empty()) {
            logTo(scriptMakerLog(), kLogWarning, "Uninstall script: leaving out the path " + path);
            continue;
        }
        // Whole lines are compared, and each new line joins the list at once. With files "/a/b",
        // "/a/c", "/a/b" on a new script, two delete lines are written, and a second call with the
        // same files adds none.
        if (std::find(existing.begin(), existing.end(), line) == existing.end()) {
            addLine(text, line);
            existing.push_back(line);
        }
    }
    addEmptyLine(text);
    return append(text);
}

bool UninstallScriptMaker::MakeZtuninstallScript(const Package& package,
                                                 const ZTL::ProductData& product) {
    return MakeZtuninstallScript(package.GetManifest(), product);
}

bool UninstallScriptMaker::MakeZtuninstallScript(const PackageManifest& manifest,
                                                 const ZTL::ProductData& product) {
    std::vector<std::string> existing;
    bool exists = false;
    std::string text;
    if (!begin(manifest, product, true, existing, exists, text)) {
        return false;
    }
    const std::string identifier = manifest.GetProductDataValue(ZTL::kProductIdentifierKey);
    const std::string version = manifest.GetProductDataValue(ZTL::kProductVersionKey);
    // Made before the existing lines are searched, so refused values end the call with false
    // whether or not the script exists.
    const std::string toolLine = MakeZTUninstallLine(GetUninstallerToolPath(), identifier, version);
    if (toolLine.empty()) {
        logTo(scriptMakerLog(), kLogError,
              "Uninstall script: refusing product identifier '" + identifier + "' version '" +
                  version + "' in a tool line");
        return false;
    }
    // Compared as calls, not as text: "version=1" is also the start of "version=1.2".
    for (const std::string& line : existing) {
        UninstallToolCall call;
        // The tool's path is not compared: a call through another path with the same identifier
        // and version counts as present.
        if (UninstallScriptReader::ParseToolLine(line, call) && call.identifier == identifier &&
            call.version == version) {
            // Nothing is lost by returning here: lines were found only because the file exists,
            // and then begin left the text empty.
            return true;
        }
    }
    addLine(text, ScriptMaker::MakeEchoLine(
                      uninstallingText(manifest.GetProductId(), manifest.GetProductVersion())));
    addEmptyLine(text);
    addLine(text, toolLine);
    addEmptyLine(text);
    return append(text);
}

// Only the path is quoted; the identifier and version stand bare, so they must pass IsSafeKeyPart
// before they may enter a line the shell reads. "/a/t", "app.one" and "2.0" give "/a/t" in double
// quotes, then command=uninstall identifier=app.one version=2.0. ParseToolLine expects exactly
// these words and single spaces, so change both together.
std::string UninstallScriptMaker::MakeZTUninstallLine(const std::string& toolPath,
                                                      const std::string& identifier,
                                                      const std::string& version) {
    std::string quoted;
    if (!ScriptMaker::IsAbsoluteNormalisedPath(toolPath) || !ScriptMaker::Quote(toolPath, quoted) ||
        !DeployHistory::IsSafeKeyPart(identifier) || !DeployHistory::IsSafeKeyPart(version)) {
        return std::string();
    }
    return quoted + " command=uninstall identifier=" + identifier + " version=" + version;
}

void UninstallScriptMaker::OSRegisterUninstall(const ZTL::ProductData&) {}

}  // namespace ZT
