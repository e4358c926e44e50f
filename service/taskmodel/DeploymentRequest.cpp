/*
 * Turns the JSON of a deployment request into typed fields. Parsing is lenient: a missing or
 * mistyped member leaves its field as it was, so the construction defaults show through. Success
 * says nothing about completeness, and the caller has to look at the identifier and the type
 * itself.
 */
#include "service/taskmodel/DeploymentRequest.h"

#include <exception>

#include "foundation/StringUtils.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

DeploymentRequest::DeploymentRequest() : _versionCriteria("*") {}

DeploymentRequest::~DeploymentRequest() = default;

bool DeploymentRequest::initWithJsonObject(const json::Object& object) {
    // A second parse without the member must not keep the earlier identifier; the other fields are
    // not reset.
    _identifier.clear();
    GetJsonType<json::Number>("eventStreamRequestId", _eventStreamRequestId, object);
    GetJsonType<json::String>("package_identifier", _identifier, object);

    std::string criteria;
    if (GetJsonType<json::String>("version_criteria", criteria, object)) {
        _versionCriteria = VersionCriteria(criteria);
    }

    std::string type;
    if (GetJsonType<json::String>("deployment_type", type, object)) {
        // "Install" becomes "install" and selects kInstall; an unknown word matches no branch and
        // leaves the type unchanged.
        type = ZT::LowerAscii(type);
        if (type == "install") {
            _deploymentType = kInstall;
        } else if (type == "update") {
            _deploymentType = kUpdate;
        } else if (type == "download") {
            _deploymentType = kDownload;
            GetJsonType<json::String>("package_content_folder", _packageContentFolder, object);
        }
    }

    GetJsonType<json::Boolean>("keep_existing_versions", _keepExistingVersions, object);
    GetJsonType<json::Boolean>("cleanup_oncompletion", _cleanupOnCompletion, object);

    // The session's own verdict does not decide whether the request is usable.
    try {
        _clientSession.initWithJsonObject(object);
    } catch (const std::exception&) {
    }
    return true;
}

}  // namespace ZT
