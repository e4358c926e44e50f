#pragma once

#include <chrono>
#include <cstdint>

#include "foundation/CondVar.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/RefPtr.h"

namespace ZT {

class RemoteEventDispatcher;
class Undoable;

// Runs one undo or redo of a step: asks the step for its job, runs it on the pool and strand the
// step names, and reports the stage and the completion to the web client. Runners go one after
// the other through the strand "cr.s.undo.redo".
class UndoableJobRunner : public Job {
  public:
    static constexpr int kUndo = 0;
    static constexpr int kRedo = 1;

    UndoableJobRunner(const RefPtr<Undoable>& step, RemoteEventDispatcher* dispatcher,
                      int direction);
    const char* getJobIdentifier() const override { return "zt.job.undo.runner"; }
    eJobResult executeJob() override;

  private:
    void dispatch(const char* event);

    RefPtr<Undoable> _step;
    RemoteEventDispatcher* _dispatcher;
    int _direction;
    JobSync _sync;
};

// Carries out a client action: sends it to the web client and waits until the client confirms
// (an UPDATE on "undo" or "redo"), the process shuts down, or the client-action time-out ends it
// aborted, so that a client that never answers cannot hold the undo strand for ever.
class UndoableClientActionJob : public Job {
  public:
    static constexpr int kRedo = 0;
    static constexpr int kUndo = 1;
    static constexpr std::chrono::milliseconds kUndoClientActionTimeout{30000};

    // The step is not owned: the runner that waits for this job keeps it alive.
    UndoableClientActionJob(Undoable* step, int direction);
    ~UndoableClientActionJob() override;
    const char* getJobIdentifier() const override { return "zt.job.undo.client"; }
    eJobResult executeJob() override;

    // Wakes the client action that waits, if any, and empties the slot.
    static void signalCurrentClientAction();
    // Tests shorten the wait.
    static void setClientActionTimeout(std::chrono::milliseconds timeout);

  private:
    Undoable* _step;
    int _direction;
    RefPtr<CondVar> _done;
};

}  // namespace ZT
