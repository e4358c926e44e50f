#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Elements.h"
#include "model/VersionCriteria.h"
#include "service/host/RequestPeer.h"

namespace ZT {

// What a client asks of an uninstall task: the product or suite, which version, and a test-case
// description that the task controller refuses when it has members.
class UninstallRequest : public Deserializable {
  public:
    UninstallRequest();
    ~UninstallRequest() override;

    // Reads "version", "test", "eventStreamRequestId" and "identifier"; true when the
    // identifier is not empty. A "test" member that is not an object makes the request
    // unusable: false.
    bool initWithJsonObject(const json::Object& object) override;

    const std::string& getIdentifier() const { return _identifier; }
    const json::Object& getTest() const { return _test; }
    int64_t getEventStreamRequestId() const { return _eventStreamRequestId; }
    const VersionCriteria& getVersionCriteria() const { return _versionCriteria; }
    // Made with the request, false until the task is cancelled.
    const RefPtr<SharedState<bool>>& getCancelFlag() const { return _cancelFlag; }

    const RequestPeer& getRequestPeer() const { return _requestPeer; }
    void setRequestPeer(const RequestPeer& peer) { _requestPeer = peer; }

  private:
    std::string _identifier;
    json::Object _test;
    int64_t _eventStreamRequestId = 0;
    RefPtr<SharedState<bool>> _cancelFlag;
    VersionCriteria _versionCriteria;
    RequestPeer _requestPeer;
};

}  // namespace ZT
