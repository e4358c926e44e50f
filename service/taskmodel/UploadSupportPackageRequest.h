#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "foundation/json/Deserializable.h"
#include "service/host/RequestPeer.h"

namespace ZT {

// What a client asks of a support-package upload. The machine user is the client's own text:
// the task controller accepts one naming another user than the peer only from a privileged peer.
class UploadSupportPackageRequest : public Deserializable {
  public:
    UploadSupportPackageRequest();
    ~UploadSupportPackageRequest() override;

    // True when "useracct_machineUSER" and "pathToPackage" are both non-empty strings;
    // "message", "email" and "eventStreamRequestId" are optional.
    bool initWithJsonObject(const json::Object& object) override;

    const std::string& getPathToPackage() const { return _pathToPackage; }
    const std::string& getMessage() const { return _message; }
    const std::string& getEmail() const { return _email; }
    const std::string& getMachineUser() const { return _machineUser; }
    int64_t getEventStreamRequestId() const { return _eventStreamRequestId; }
    // Made with the request, false until the task is cancelled.
    const RefPtr<SharedState<bool>>& getCancelFlag() const { return _cancelFlag; }

    const RequestPeer& getRequestPeer() const { return _requestPeer; }
    void setRequestPeer(const RequestPeer& peer) { _requestPeer = peer; }

  private:
    std::string _pathToPackage;
    std::string _message;
    std::string _email;
    std::string _machineUser;
    int64_t _eventStreamRequestId = 0;
    RefPtr<SharedState<bool>> _cancelFlag;
    RequestPeer _requestPeer;
};

}  // namespace ZT
