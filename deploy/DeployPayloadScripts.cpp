// What comes with a payload: preconditions that decide whether it is placed, preflight and
// postflight scripts, registry entries (none here) and shortcuts to installed items.
#include <sys/stat.h>

#include <filesystem>

#include <log4cpp/Category.hh>

#include "deploy/CommandWords.h"
#include "deploy/Deploy.h"
#include "deploy/package/SystemDirs.h"
#include "foundation/Log4Cpp.h"
#include "model/FileUtils.h"
#include "model/Utils.h"

namespace ZT {

namespace fs = std::filesystem;

namespace {

log4cpp::Category& scriptsLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

// stat follows links, so a link to a regular file counts as one; exists() below uses lstat and
// also counts a link whose target is gone.
bool isStatRegularFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Compares whole path components: "a/../b" is caught, while a name such as "a..b" is not.
bool scriptHasDotDot(const fs::path& path) {
    for (const fs::path& part : path) {
        if (part == "..") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns -1 when no file condition matched. Otherwise the last match decides, except that a force
// policy ends the search at once, whatever follows it. Conditions of other types are passed over.
int Deploy::CheckPayloadPreconditions(const PayloadEntry& payload) {
    scriptsLog().debug("ZT::Deploy::CheckPayloadPreconditions");
    int decision = -1;
    for (const PayloadEntry::SPrecondition& condition : payload.GetPreconditions()) {
        if (condition.m_conditionType == PayloadEntry::kConditionType_file &&
            isStatRegularFile(condition.m_text)) {
            decision = condition.m_matchPolicy;
            if (decision == PayloadEntry::kMatchPolicy_force) {
                return decision;
            }
        }
    }
    return decision;
}

// One entry may carry a script, a command or both; the script runs first, and its failure throws
// before the command is reached. Returns 1 when something ran and 0 when both are empty. In the
// log lines "Preflight" goes with the script and "Postflight" with the command, whichever phase
// the entry belongs to.
int Deploy::RunPreOrPostflight(const PayloadEntry::SPreOrPostflight& flight,
                               const Package& package) {
    int result = 0;
    const std::string& id = flight.m_id;
    const std::string folder = package.GetExtractedDir();
    if (!flight.m_sourcePath.empty()) {
        scriptsLog().info("Running payload script: [id: " + id + "]");
        // The path is judged on its own, because once joined to the folder an absolute path such
        // as "/bin/x" would look like one inside it.
        const fs::path relative(flight.m_sourcePath);
        const std::string script = folder + "/" + flight.m_sourcePath;
        scriptsLog().info("Running payload script: [id: " + id + "] : '" + script + "'");
        std::string output;
        // The script is the package's own: it must lie inside what the package brought.
        if (relative.is_absolute() || scriptHasDotDot(relative) || !isStatRegularFile(script)) {
            scriptsLog().error("script path leaves the package or names no file: " +
                               flight.m_sourcePath);
            throw ZTDeploymentSystemException::ScriptExecutionFailed(flight, output, -1);
        }
        const int status =
            ZTL::Utils::RunCommandInFolder(ZTL::Utils::ScriptArguments(script), folder, output);
        // Logged before the status is examined, so the output of a failed script is kept too.
        scriptsLog().info("Script output: [id: " + id + "] \n" + output);
        if (status != 0) {
            scriptsLog().error("script returned " + std::to_string(status));
            throw ZTDeploymentSystemException::ScriptExecutionFailed(flight, output, status);
        }
        scriptsLog().info("Preflight script execution succeeded");
        result = 1;
    }
    if (!flight.m_command.empty()) {
        scriptsLog().info("Running postflight command: [id:" + id + "]");
        scriptsLog().info("Postflight command: " + flight.m_command);
        std::string output;
        std::vector<std::string> words;
        // The command is run as a list of words, not handed over as one line of text. An empty
        // list is refused as well, since it would name no program; the status -1 in the exception
        // then means that nothing was run.
        if (!CommandWords::SplitRefusingShellSyntax(flight.m_command, words) || words.empty()) {
            scriptsLog().error("postflight command refused: it is not a plain command");
            throw ZTDeploymentSystemException::ScriptExecutionFailed(flight, output, -1);
        }
        // Unlike a script, a command does not need the extracted folder, so it runs in "/" when
        // there is none.
        const int status =
            ZTL::Utils::RunCommandInFolder(words, folder.empty() ? "/" : folder, output);
        scriptsLog().info("Command output: [id: " + id + "] \n" + output);
        if (status != 0) {
            scriptsLog().error("postflight command returned " + std::to_string(status));
            throw ZTDeploymentSystemException::ScriptExecutionFailed(flight, output, status);
        }
        scriptsLog().info("Postflight script execution succeeded");
        result = 1;
    }
    return result;
}

// Returns 0, the value the other steps here give when they did nothing, so no entry is reported as
// made.
int Deploy::MakeRegistryEntry(const PayloadEntry::SRegistryEntry&, bool) {
    scriptsLog().info("MakeRegistryEntry");
    return 0;
}

// Returns 1 when the link was made, 0 when something already stood in its place, and otherwise -1
// or the status of the failed link call. Each stage runs only while the result is no error, so the
// first failure falls through to the end, where m_failOnError decides between throwing and
// returning it.
int Deploy::MakeShortcut(const PayloadEntry::SShortcut& shortcut, const PayloadEntry&,
                         const std::vector<std::string>& payloadFiles,
                         std::vector<std::string>& files) {
    scriptsLog().info("Make Shortcut");
    int result = 0;
    const ESystemDir dir = SystemDirs::TokenToEnum(shortcut.m_sysdir);
    std::string folder;
    if (dir == kSystemDir_unknown || !SystemDirs::IsSupportedInCurrentOS(dir)) {
        result = -1;
        scriptsLog().error("Invalid sysdir specified for shortcut.");
    } else {
        // For an absolute path the subfolder text is the whole folder; for other tokens it is
        // appended to the system folder.
        if (dir == kSystemDir_absolutepath) {
            folder = shortcut.m_subdir;
        } else {
            folder = SystemDirs::GetPath(dir);
            if (!shortcut.m_subdir.empty()) {
                folder += "/" + shortcut.m_subdir;
            }
        }
        // The ".." test below reads the text before normalising, because normalising would hide
        // the step: "/Applications/../etc" simply becomes "/etc".
        const fs::path normal = fs::path(folder).lexically_normal();
        if (folder.empty()) {
            result = -1;
            scriptsLog().error("Shortcut has an empty system folder.");
        } else if (scriptHasDotDot(folder) || !normal.is_absolute()) {
            result = -1;
            scriptsLog().error("Shortcut folder leaves its system folder: " + folder);
        } else {
            folder = normal.string();
            // Normalising keeps a trailing slash, which would double up when the link name is
            // added; "/" alone is left whole.
            if (folder.size() > 1 && folder.back() == '/') {
                folder.pop_back();
            }
        }
    }
    std::string source;
    if (!IsErrorResult(result)) {
        const std::string& original = shortcut.m_original;
        // A folder or bundle is found through an item inside it: "Foo.app" in
        // "/Applications/Foo.app/Contents/Info.plist" starts at 14, and the first 14 + 7 = 21
        // characters give "/Applications/Foo.app". Other types need an installed path that ends
        // with the original; the size test comes first so that the subtraction cannot wrap.
        const bool wholeFolder = shortcut.m_type == "dir" || shortcut.m_type == "bundle";
        for (const std::string& installed : payloadFiles) {
            // An empty original would match the first installed path in either branch; stopping
            // here leaves the source empty, which is reported as an error below.
            if (original.empty()) {
                break;
            }
            if (wholeFolder) {
                const size_t at = installed.find(original);
                if (at != std::string::npos) {
                    source = installed.substr(0, at + original.size());
                    break;
                }
            } else if (installed.size() >= original.size() &&
                       installed.compare(installed.size() - original.size(), std::string::npos,
                                         original) == 0) {
                source = installed;
                break;
            }
        }
        if (source.empty() || !exists(source)) {
            result = -1;
            scriptsLog().error("Shortcut source path not found.");
        }
    }
    if (!IsErrorResult(result) && !ZTL::FileUtils::DirectoryExists(folder)) {
        ZTL::FileUtils::MakedirsNoFollow(folder, kFolderMode);
        // Success is judged by whether the folder is there now, not by what the creating call
        // returned.
        if (!ZTL::FileUtils::DirectoryExists(folder)) {
            result = -1;
            scriptsLog().error("Failed to create shortcut directory at " + folder);
        }
    }
    if (!IsErrorResult(result)) {
        const std::string link = folder + "/" + fs::path(shortcut.m_original).filename().string();
        // Whatever already has this name is kept, even a link whose target is gone. It is not
        // added to files, which receives only links made by this call.
        if (exists(link)) {
            result = 0;
        } else {
            const int status = ZTL::FileUtils::MakeShortcut(source, link);
            if (status != 0) {
                scriptsLog().error("MakeShortcut() returned " + std::to_string(status));
                result = status;
            } else {
                files.push_back(link);
                result = 1;
            }
        }
    }
    if (IsErrorResult(result) && shortcut.m_failOnError) {
        throw ZTDeploymentFileException::ShortcutCreationFailed(shortcut);
    }
    return result;
}

}  // namespace ZT
