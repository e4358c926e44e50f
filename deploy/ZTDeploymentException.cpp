/*
 * Builds the exceptions that abort a deployment and the entries that record them in an error list.
 * A factory gathers the facts of one failure, words the message and puts the separate values into
 * a context map, so a reader of the context need not parse the text. All of them end in the base
 * constructor, which also composes the text for what(). DeployError then copies key, message and
 * context out of a caught exception and leaves the code behind.
 */
#include "deploy/ZTDeploymentException.h"

#include <sys/stat.h>

namespace ZT {

namespace {

// picojson's constructors are explicit, so a plain string cannot stand in a DeployContext
// initialiser without this wrapping.
picojson::value text(const std::string& value) {
    return picojson::value(value);
}

// picojson keeps numbers as double, which holds every int32_t exactly.
picojson::value jsonNumber(int32_t value) {
    return picojson::value(static_cast<double>(value));
}

}  // namespace

// The what() text is composed once, here, because what() may not throw and has to return a pointer
// into storage that lives as long as the exception. Cancelling gives "err.workflow.user-cancelled:
// User Cancelled". The fields are public, but changing message later does not change whatText.
ZTDeploymentException::ZTDeploymentException(ZTDeployCode code, const std::string& key,
                                             const std::string& message,
                                             const DeployContext& context)
    : code(code), key(key), message(message), whatText(key + ": " + message), context(context) {}

ZTDeploymentException::~ZTDeploymentException() = default;

const char* ZTDeploymentException::what() const noexcept {
    return whatText.c_str();
}

ZTDeploymentFileException ZTDeploymentFileException::FolderCreationFailed(const std::string& path) {
    return {kDeployCode_FolderCreationFailed,
            "err.file.folder-creation-failed",
            "Folder creation failed: '" + path + "'",
            {{"path", text(path)}}};
}

// The message names only the destination; the source and the copy result are found in the context
// alone.
ZTDeploymentFileException ZTDeploymentFileException::FileCopyFailed(const std::string& source,
                                                                    const std::string& destination,
                                                                    int32_t copyResult) {
    return {kDeployCode_FileCopyFailed,
            "err.file.file-copy-failed",
            "File not copied:: '" + destination + "'",
            {{"srcPath", text(source)},
             {"dstPath", text(destination)},
             {"copyResult", jsonNumber(copyResult)}}};
}

// Looks at the disk when called, so the wording reflects that moment and not the caller's earlier
// check. For a regular file "/a/b" it says "Path is not a folder: '/a/b'". Code and key are the
// same in each case.
ZTDeploymentFileException ZTDeploymentFileException::FolderNotFound(const std::string& path) {
    struct stat st;
    std::string message;
    // stat follows links, so a link to a folder counts as a folder. Any stat failure, a denied
    // permission included, is worded as not found.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        message = "Folder not found: '" + path + "'";
    } else if (!S_ISDIR(st.st_mode)) {
        message = "Path is not a folder: '" + path + "'";
    }
    return {
        kDeployCode_FolderNotFound, "err.file.folder-not-found", message, {{"path", text(path)}}};
}

// Has the code of FolderNotFound; the key "err.file.no-packages" is what separates the two.
ZTDeploymentFileException ZTDeploymentFileException::NoPackagesInFolder(const std::string& path) {
    return {kDeployCode_FolderNotFound,
            "err.file.no-packages",
            "The folder '" + path + "' holds no package to install",
            {{"path", text(path)}}};
}

// The context stays empty, so the shortcut is named only in the message.
ZTDeploymentFileException ZTDeploymentFileException::ShortcutCreationFailed(
    const PayloadEntry::SShortcut& shortcut) {
    return {kDeployCode_ShortcutCreationFailed,
            "err.file.shortcut-creation-failed",
            "Shortcut creation failed: " + shortcut.m_original,
            {}};
}

ZTDeploymentPackageException ZTDeploymentPackageException::GeneralValidationError(
    const std::string& packageName) {
    return {kDeployCode_GeneralValidationError,
            "err.pkg.general-validation-error",
            "GeneralValidationError manifest [" + packageName + "]",
            {{"package", text(packageName)}}};
}

ZTDeploymentPackageException ZTDeploymentPackageException::PackageExtractionError(
    const std::string& packageName) {
    return {kDeployCode_PackageExtractionError,
            "err.pkg.extraction-error",
            "PackageExtractionError manifest [" + packageName + "]",
            {{"package", text(packageName)}}};
}

// The context holds just the package that has the requirement; the dependency it lacks appears
// only in the message.
ZTDeploymentPackageException ZTDeploymentPackageException::DependencyMissing(
    const std::string& packageName, const std::string& dependency) {
    return {kDeployCode_DependencyMissing,
            "err.pkg.dependency-missing",
            "Dependency missing '" + packageName + "' requires '" + dependency + "'",
            {{"package", text(packageName)}}};
}

// The message stays short with the task's id, while the context takes the task's fields, the
// script's output and its status. A DeployError made from this still carries them.
ZTDeploymentSystemException ZTDeploymentSystemException::ScriptExecutionFailed(
    const PayloadEntry::SPreOrPostflight& flight, const std::string& output, int32_t status) {
    return {kDeployCode_ScriptExecutionFailed,
            "err.sys.script-execution-failed",
            "Script execution failed for task: " + flight.m_id,
            {{"id", text(flight.m_id)},
             {"os", text(flight.m_os)},
             {"command", text(flight.m_command)},
             {"description", text(flight.m_description)},
             {"helpurl", text(flight.m_helpUrl)},
             {"source", text(flight.m_sourcePath)},
             {"scriptoutput", text(output)},
             {"scripterr", jsonNumber(status)}}};
}

// A DeployError has no code, so in an error list only the message and the empty context set this
// apart from a failed script.
ZTDeploymentSystemException ZTDeploymentSystemException::OperationNotSupported(
    const std::string& message) {
    // Shares the key of the script failure; the code tells them apart.
    return {kDeployCode_OperationNotSupported, "err.sys.script-execution-failed", message, {}};
}

ZTDeploymentCancelledException::ZTDeploymentCancelledException()
    : ZTDeploymentException(kDeployCode_UserCancelled, "err.workflow.user-cancelled",
                            "User Cancelled", {}) {}

DeployError::DeployError(const std::string& key, const std::string& message,
                         const DeployContext& context)
    : message(message), key(key), context(context) {}

// Copies what it needs, so the entry may outlive the exception. Being explicit, it keeps an
// exception from turning into a list entry unnoticed.
DeployError::DeployError(const ZTDeploymentException& exception)
    : DeployError(exception.key, exception.message, exception.context) {}

}  // namespace ZT
