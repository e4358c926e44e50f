/*
 * Reads a support-package upload request from JSON, refusing it at the first required member that
 * is missing, mistyped or empty.
 */
#include "service/taskmodel/UploadSupportPackageRequest.h"

#include "foundation/json/GetJsonType.h"

namespace ZT {

UploadSupportPackageRequest::UploadSupportPackageRequest()
    : _cancelFlag(new SharedState<bool>(false)) {}

UploadSupportPackageRequest::~UploadSupportPackageRequest() = default;

bool UploadSupportPackageRequest::initWithJsonObject(const json::Object& object) {
    if (!GetJsonType<json::String>("useracct_machineUSER", _machineUser, object) ||
        _machineUser.empty()) {
        return false;
    }
    if (!GetJsonType<json::String>("pathToPackage", _pathToPackage, object) ||
        _pathToPackage.empty()) {
        return false;
    }
    // The results are ignored on purpose: without these members a new request keeps empty strings
    // and a stream id of 0, and is still accepted.
    GetJsonType<json::String>("message", _message, object);
    GetJsonType<json::String>("email", _email, object);
    GetJsonType<json::Number>("eventStreamRequestId", _eventStreamRequestId, object);
    return true;
}

}  // namespace ZT
