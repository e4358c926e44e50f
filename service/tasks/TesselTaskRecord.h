#pragma once

#include <cstdint>
#include <string>

#include "foundation/Job.h"
#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "foundation/json/Serializable.h"
#include "service/host/RequestPeer.h"

namespace ZT {

// An accepted task: what clients get back as "taskRecord" ({"taskId", "description"}), with the
// root job of the task's job tree and the task's cancel flag (shared with its request and jobs;
// may be empty), and the peer that asked for it: only that peer's user, root or the service's
// user may stop it.
class TesselTaskRecord : public Serializable {
  public:
    TesselTaskRecord(int64_t taskId, const std::string& description,
                     const RefPtr<Job>& job = RefPtr<Job>());

    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new TesselTaskRecord(*this); }

    int64_t getTaskId() const { return _taskId; }
    const std::string& getDescription() const { return _description; }
    const RefPtr<Job>& getJob() const { return _job; }
    const RefPtr<SharedState<bool>>& getCancelFlag() const { return _cancelFlag; }
    void setCancelFlag(const RefPtr<SharedState<bool>>& flag) { _cancelFlag = flag; }
    const RequestPeer& getOwner() const { return _owner; }
    void setOwner(const RequestPeer& owner) { _owner = owner; }
    // The owner's user, or a privileged peer. A task whose owner is unknown is the privileged
    // peers' alone.
    bool mayBeChangedBy(const RequestPeer& peer) const {
        return peer.isPrivileged() ||
               (peer.isKnown() && _owner.isKnown() && peer.getUid() == _owner.getUid());
    }

  private:
    int64_t _taskId;
    std::string _description;
    RefPtr<Job> _job;
    RefPtr<SharedState<bool>> _cancelFlag;
    RequestPeer _owner;
};

}  // namespace ZT
