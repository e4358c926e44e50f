#pragma once

#include <list>
#include <memory>
#include <string>

#include "foundation/FileEvent.h"
#include "foundation/Job.h"
#include "foundation/Observable.h"
#include "foundation/RefPtr.h"

namespace ZT {

class FileSet;
class FileEventMonitorPrivate;

using FileEventList = std::list<RefPtr<FileEvent>>;

// Watches folders (each with everything below it) and hands the changes to its observers in
// batches: a long-running job whose loop delivers, on the job's thread, every event gathered
// since the last round as one list. A watched folder that is moved is followed to its new
// place, and the move is reported as an event of its own.
class FileEventMonitor : public Observable<FileEventList>, public Job {
  public:
    static constexpr const char* kJobIdentifier = "zt.file.mon";
    // How often the loop looks at the job's abort flag while nothing happens.
    static constexpr int kAbortCheckIntervalMs = 500;

    FileEventMonitor();
    // Watches every path of the set, emptying it.
    explicit FileEventMonitor(const RefPtr<FileSet>& paths);
    // Stops every watch; events not yet delivered are dropped.
    ~FileEventMonitor() override;

    // Watches the path (replacing an earlier watch of it), at once when the job is running.
    bool addMonitoredPath(const std::string& path);
    // Queues a copy of the event for the next round and wakes the loop.
    void addEvent(const FileEvent& event);

    const char* getJobIdentifier() const override { return kJobIdentifier; }
    eJobResult executeJob() override;
    // The loop ends through the job's abort or the job manager's shutdown instead.
    void onAppShuttingDown() {}

    // The time that changes gather before they are reported (for watches made afterwards).
    void setLatencyMs(int latencyMs);

  private:
    friend class FileEventMonitorPrivate;
    std::unique_ptr<FileEventMonitorPrivate> _pvt;
};

}  // namespace ZT
