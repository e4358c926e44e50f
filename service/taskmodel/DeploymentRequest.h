#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "foundation/json/Deserializable.h"
#include "model/VersionCriteria.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselClientSession.h"

namespace ZT {

// What a client asks of an install, update or download task. Filled once from the request's
// JSON by the resource, which also sets the requesting peer (never read from JSON), then only
// read by the task controller, the task activity and the jobs.
class DeploymentRequest : public Deserializable {
  public:
    enum Type : int32_t {
        kNone = 0,
        kInstall = 1,
        kUpdate = 2,
        kDownload = 3,
    };

    DeploymentRequest();
    ~DeploymentRequest() override;

    // Members of another JSON type than their field are skipped. "deployment_type" is read
    // ignoring case ("install", "update", "download"), and "package_content_folder" only for a
    // download. The identifier is cleared first; the client session reads its own members.
    // Always true.
    bool initWithJsonObject(const json::Object& object) override;

    int32_t getDeploymentType() const { return _deploymentType; }
    const std::string& getIdentifier() const { return _identifier; }
    const VersionCriteria& getVersionCriteria() const { return _versionCriteria; }
    const std::string& getPackageContentFolder() const { return _packageContentFolder; }
    // 0 or less: the request has no event-stream registration.
    int64_t getEventStreamRequestId() const { return _eventStreamRequestId; }
    // Accepted and stored; nothing in the service acts on these two.
    bool getCleanupOnCompletion() const { return _cleanupOnCompletion; }
    bool getKeepExistingVersions() const { return _keepExistingVersions; }
    const TesselClientSession& getClientSession() const { return _clientSession; }

    // Empty until the task controller gives the task its flag.
    const RefPtr<SharedState<bool>>& getCancelFlag() const { return _cancelFlag; }
    void setCancelFlag(const RefPtr<SharedState<bool>>& flag) { _cancelFlag = flag; }

    // The download part of the products resource fills these itself, not from the JSON.
    void setDeploymentType(Type type) { _deploymentType = type; }
    void setIdentifier(const std::string& identifier) { _identifier = identifier; }
    void setVersionCriteria(const VersionCriteria& criteria) { _versionCriteria = criteria; }
    void setEventStreamRequestId(int64_t id) { _eventStreamRequestId = id; }

    // The platform of the release query, set by the download part of the products resource.
    const std::string& getPlatform() const { return _platform; }
    void setPlatform(const std::string& platform) { _platform = platform; }

    const RequestPeer& getRequestPeer() const { return _requestPeer; }
    void setRequestPeer(const RequestPeer& peer) { _requestPeer = peer; }

  private:
    int32_t _deploymentType = kNone;
    std::string _identifier;
    VersionCriteria _versionCriteria;
    std::string _packageContentFolder;
    int64_t _eventStreamRequestId = 0;
    bool _cleanupOnCompletion = true;
    bool _keepExistingVersions = false;
    RefPtr<SharedState<bool>> _cancelFlag;
    TesselClientSession _clientSession;
    std::string _platform;
    RequestPeer _requestPeer;
};

}  // namespace ZT
