#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "deploy/package/PayloadEntry.h"
#include "foundation/json/picojson.h"

namespace ZT {

// Numeric codes of deploy failures (results and exceptions share the numbering).
using ZTDeployCode = int32_t;

enum : ZTDeployCode {
    kDeployCode_None = 11000,
    kDeployCode_StdException = 11001,
    kDeployCode_UnknownException = 11002,
    kDeployCode_FolderCreationFailed = 11004,
    kDeployCode_FileCopyFailed = 11005,
    kDeployCode_FolderNotFound = 11006,
    kDeployCode_ShortcutCreationFailed = 11008,
    kDeployCode_GeneralValidationError = 11011,
    kDeployCode_PackageExtractionError = 11012,
    kDeployCode_DependencyMissing = 11013,
    kDeployCode_ScriptExecutionFailed = 11015,
    kDeployCode_OperationNotSupported = 11017,
    kDeployCode_UserCancelled = 11018,
    kDeployCode_TargetNotADirectory = 11027,
    kDeployCode_DirectoryCreationFailed = 11028,
    kDeployCode_ServiceNotConnected = 11029,
    kDeployCode_SuiteRegistrationFailed = 11030,
    kDeployCode_PreflightInstallFailed = 11031,
    kDeployCode_ProductRegistrationFailed = 11032,
    kDeployCode_NoDeploymentTarget = 11033,
    kDeployCode_ZxpUnsupported = 11034,
    kDeployCode_PackageValidateFailed = 11037,
};

// Values that describe a failure, by name; texts and numbers as JSON values.
using DeployContext = std::map<std::string, picojson::value>;

// A failure that aborts a deployment: code, error key ("err.<area>.<error>"), message and
// context. The subclasses add only their type, so callers can catch by kind; each failure is
// made by a named factory that returns the exception for the caller to throw.
class ZTDeploymentException : public std::exception {
  public:
    ZTDeploymentException(ZTDeployCode code, const std::string& key, const std::string& message,
                          const DeployContext& context);
    ~ZTDeploymentException() override;

    // key + ": " + message.
    const char* what() const noexcept override;

    ZTDeployCode code;
    std::string key;
    std::string message;
    std::string whatText;
    DeployContext context;
};

class ZTDeploymentFileException : public ZTDeploymentException {
  public:
    using ZTDeploymentException::ZTDeploymentException;

    static ZTDeploymentFileException FolderCreationFailed(const std::string& path);
    static ZTDeploymentFileException FileCopyFailed(const std::string& source,
                                                    const std::string& destination,
                                                    int32_t copyResult);
    // The message tells whether the path is missing or not a folder (empty for a folder).
    static ZTDeploymentFileException FolderNotFound(const std::string& path);
    // A packages folder without one package archive in it (code 11006).
    static ZTDeploymentFileException NoPackagesInFolder(const std::string& path);
    static ZTDeploymentFileException ShortcutCreationFailed(
        const PayloadEntry::SShortcut& shortcut);
};

class ZTDeploymentPackageException : public ZTDeploymentException {
  public:
    using ZTDeploymentException::ZTDeploymentException;

    static ZTDeploymentPackageException GeneralValidationError(const std::string& packageName);
    static ZTDeploymentPackageException PackageExtractionError(const std::string& packageName);
    static ZTDeploymentPackageException DependencyMissing(const std::string& packageName,
                                                          const std::string& dependency);
};

class ZTDeploymentSystemException : public ZTDeploymentException {
  public:
    using ZTDeploymentException::ZTDeploymentException;

    static ZTDeploymentSystemException ScriptExecutionFailed(
        const PayloadEntry::SPreOrPostflight& flight, const std::string& output, int32_t status);
    static ZTDeploymentSystemException OperationNotSupported(const std::string& text);
};

class ZTDeploymentCancelledException : public ZTDeploymentException {
  public:
    // Code 11018, "err.workflow.user-cancelled", "User Cancelled".
    ZTDeploymentCancelledException();
};

// One entry of the engine's error list: what an exception said, without its code.
struct DeployError {
    DeployError(const std::string& key, const std::string& message, const DeployContext& context);
    explicit DeployError(const ZTDeploymentException& exception);

    std::string message;
    std::string key;
    DeployContext context;
};

}  // namespace ZT
