#pragma once

#include <atomic>
#include <cstddef>

#include "foundation/CondVar.h"

namespace ZT {

// The bridge between the main-thread pool "pool.ui" and the program's main loop. Each job
// submitted to that pool asks the loop, once, to call processUIWork() on the main thread, which
// runs at most one ready job. The program installs the helper that fits its loop
// (JobManager::setUIJobHelper); the default is an event queue that the program, or a test,
// pumps by hand.
class UIJobHelper {
  public:
    virtual ~UIJobHelper();

    // Any thread: asks the main loop to call processUIWork() once, later. Never runs work inline.
    virtual void requestUIWork() = 0;
    virtual bool isCallerOnMainThread() const;
    // Whether the calling thread is the process's first one; a system call the first time on
    // each thread (and again after a fork), then a thread-local read.
    static bool IsProcessMainThread();

    // On the main thread: lets the user-interface pool run one job.
    static void processUIWork();
};

// Counts requests; the main loop (or a test) calls pump() to serve them.
class EventQueueUIJobHelper : public UIJobHelper {
  public:
    EventQueueUIJobHelper();
    void requestUIWork() override;

    // Serves every request made so far; returns how many it served.
    size_t pump();
    // Blocks up to the time-out until some request is waiting; true when one is.
    bool waitForWork(int milliseconds);
    size_t pendingRequests() const { return _pending.load(); }

  private:
    std::atomic<size_t> _pending;
    CondVar _hasWork;
};

// Serves requests from a GLib main context (the default context when none is given), as GTK
// programs run one. Each request attaches an idle source, so work never runs inside the submit.
class GLibUIJobHelper : public UIJobHelper {
  public:
    // context: a GMainContext*, kept as an untyped pointer so that callers need no GLib header.
    explicit GLibUIJobHelper(void* context = nullptr);
    ~GLibUIJobHelper() override;
    void requestUIWork() override;
    bool isCallerOnMainThread() const override;

  private:
    void* _context;
};

}  // namespace ZT
