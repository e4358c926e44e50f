#pragma once

#include <string>

#include "foundation/Job.h"
#include "foundation/RefPtr.h"

class Serializable;

namespace ZT {

class TarnbyAppNotifier;

// A job that tells the page how it ended: "ActionComplete", "ActionAborted" or "ActionFailed",
// each with {"name": the action name}. The name is also the job's identifier. The hooks run on
// the thread on which the job system finishes the job.
class ServerAction : public Job {
  public:
    // The notifier is shared with the application.
    ServerAction(const RefPtr<TarnbyAppNotifier>& notifier, const std::string& name);
    // Out of line: the notifier's type is complete only in the source.
    ~ServerAction() override;

    const char* getJobIdentifier() const override { return _name.c_str(); }
    void onComplete() override;
    void onAbort() override;
    void onFailed() override;

    const std::string& getName() const { return _name; }

  protected:
    void post(const std::string& notification, const Serializable& data);

  private:
    RefPtr<TarnbyAppNotifier> _notifier;
    std::string _name;
};

}  // namespace ZT
