/*
 * Runs one undo or redo step and waits for its end. UndoableJobRunner gets a job from the step,
 * announces the stage, runs the job through _sync and reports completion only if the job
 * succeeded. UndoableClientActionJob is for steps that the web client has to confirm: it puts its
 * signal in a shared slot, starts the action and sleeps until signalCurrentClientAction, a
 * shutdown or the time limit ends the wait.
 */
#include "service/desktop/UndoJobs.h"

#include <atomic>

#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"
#include "messaging/RemoteEventDispatcher.h"
#include "service/desktop/Undoable.h"

namespace ZT {

namespace {

// Once shutdown has begun the manager drops its triggers itself and may be going away: a waiter
// it woke must not reach for it.
void withdrawUndoShutdownTrigger(CondVar* trigger) {
    if (!JobManager::isShutdownInProgress() && JobManager::hasInstance()) {
        JobManager::getInstance().deregisterShutdownTrigger(trigger);
    }
}

constexpr const char* kLogComponent = "undo";

// Atomic, so the limit can be changed while a job reads it.
std::atomic<int64_t> g_clientActionTimeoutMS{
    UndoableClientActionJob::kUndoClientActionTimeout.count()};

// The completion signal of the client action that waits for the web client; one at a time, as
// the strand runs one runner at a time.
Mutex& slotMutex() {
    static Mutex mutex;
    return mutex;
}
RefPtr<CondVar>& currentClientAction() {
    static RefPtr<CondVar> slot;
    return slot;
}

}  // namespace

UndoableJobRunner::UndoableJobRunner(const RefPtr<Undoable>& step,
                                     RemoteEventDispatcher* dispatcher, int direction)
    : _step(step), _dispatcher(dispatcher), _direction(direction) {}

void UndoableJobRunner::dispatch(const char* event) {
    if (_dispatcher != nullptr) {
        _dispatcher->getRemoteDispatcher()(event, *_step);
    }
}

eJobResult UndoableJobRunner::executeJob() {
    if (!_step) {
        return eJobFailed;
    }
    std::string pool = kDefaultPoolName;
    std::string strand = kNoStrandName;
    // A direction other than kUndo is taken as redo.
    const bool undo = _direction == kUndo;
    RefPtr<Job> job = undo ? _step->createUndoJob(pool, strand) : _step->createRedoJob(pool, strand);
    if (!job) {
        return eJobFailed;
    }
    // Sent once a job exists and before it is submitted, so the event precedes the work. If the
    // submission or the job fails, no completed event follows.
    dispatch(undo ? "app.undo.stage" : "app.redo.stage");
    if (!_sync.submitJob(job, pool, strand, 0)) {
        return eJobAborted;
    }
    _sync.waitForJobs(false, 0);
    if (job->getCompletionResult() != eJobSuccess) {
        // The step did not finish (the client never confirmed, or shutdown): no completion.
        return eJobAborted;
    }
    dispatch(undo ? "app.undo.completed" : "app.redo.completed");
    return eJobSuccess;
}

// The signal is reference-counted because a confirmation may still hold it when this job is gone.
UndoableClientActionJob::UndoableClientActionJob(Undoable* step, int direction)
    : _step(step), _direction(direction), _done(new CondVar()) {
    JobManager::getInstance().registerShutdownTrigger(_done.get());
}

UndoableClientActionJob::~UndoableClientActionJob() {
    withdrawUndoShutdownTrigger(_done.get());
    ScopedLock lock(slotMutex());
    // The slot may already hold the signal of a later action, which must stay.
    if (currentClientAction().get() == _done.get()) {
        currentClientAction().reset();
    }
}

eJobResult UndoableClientActionJob::executeJob() {
    if (_step == nullptr) {
        return eJobFailed;
    }
    {
        ScopedLock lock(slotMutex());
        // The slot is filled before the action starts, because the confirmation can arrive before
        // performUndo or performRedo returns.
        _done->reset();
        currentClientAction() = _done;
    }
    // Asked after the reset, which may have wiped out a shutdown signal that came earlier; the job
    // would then wait for the whole time limit.
    if (JobManager::isShutdownInProgress()) {
        return eJobAborted;
    }
    if (_direction == kUndo) {
        _step->performUndo();
    } else {
        _step->performRedo();
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(g_clientActionTimeoutMS.load());
    // A wait can end early, so the rest is worked out anew: with a limit of 5000 ms, a wake
    // without a signal after 3000 ms leaves 2000. Less than one millisecond is cut to 0 and counts
    // as expired.
    while (!_done->isSignalled()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            {
                ScopedLock lock(slotMutex());
                if (currentClientAction().get() == _done.get()) {
                    currentClientAction().reset();
                }
            }
            logTo(Logger::getSharedInstance()->getLoggingComponent(kLogComponent), kLogWarning,
                  std::string("The web client did not confirm the ") +
                      (_direction == kUndo ? "undo" : "redo") + " of a client action within " +
                      std::to_string(g_clientActionTimeoutMS.load()) + " ms; giving up on it");
            return eJobAborted;
        }
        _done->wait(static_cast<int>(left.count()));
    }
    return eJobSuccess;
}

void UndoableClientActionJob::signalCurrentClientAction() {
    RefPtr<CondVar> waiting;
    {
        ScopedLock lock(slotMutex());
        // Taken and emptied under one lock, so a second confirmation finds nothing to signal.
        waiting = currentClientAction();
        currentClientAction().reset();
    }
    if (waiting) {
        waiting->signal();
    }
}

// Counts for waits that begin later; one already under way keeps its deadline.
void UndoableClientActionJob::setClientActionTimeout(std::chrono::milliseconds timeout) {
    g_clientActionTimeoutMS.store(timeout.count());
}

}  // namespace ZT
