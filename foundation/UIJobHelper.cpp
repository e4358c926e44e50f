/*
 * Carries requests for main-thread work to the loop that runs there, and tells whether a caller is
 * on that thread. Both helpers end in processUIWork: the event queue counts requests until pump()
 * is called, while the GLib helper attaches one idle source per request. The main-thread answer is
 * cached per thread and tied to a fork generation.
 */
#include "foundation/UIJobHelper.h"

#include <glib.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "foundation/JobManager.h"

namespace ZT {

namespace {

// Bumped in a forked child, where the calling thread has become the main one: cached answers
// of the parent no longer hold.
std::atomic<unsigned> g_forkGeneration{0};

void onForkInChild() {
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

struct MainThreadAnswer {
    // The global generation starts at 0, so this value makes a thread's first lookup miss the
    // cache.
    unsigned generation = ~0u;
    bool main = false;
};
thread_local MainThreadAnswer t_mainThreadAnswer;

}  // namespace

UIJobHelper::~UIJobHelper() = default;

bool UIJobHelper::IsProcessMainThread() {
    // A function-local static registers the fork handler once, even when several threads arrive
    // together.
    static const bool registered = pthread_atfork(nullptr, nullptr, &onForkInChild) == 0;
    (void)registered;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    MainThreadAnswer& answer = t_mainThreadAnswer;
    if (answer.generation != generation) {
        // On Linux the first thread's id equals the process id.
        answer.main = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
        answer.generation = generation;
    }
    return answer.main;
}

bool UIJobHelper::isCallerOnMainThread() const {
    return IsProcessMainThread();
}

void UIJobHelper::processUIWork() {
    JobManager::processMainThreadWorkIfAlive();
}

EventQueueUIJobHelper::EventQueueUIJobHelper() : _pending(0), _hasWork(false) {}

void EventQueueUIJobHelper::requestUIWork() {
    // The count rises before the signal, so a woken waiter finds it non-zero.
    _pending.fetch_add(1);
    _hasWork.signal();
}

size_t EventQueueUIJobHelper::pump() {
    // Reset comes first, so a request that lands later leaves the signal set, even if this round
    // already counts it.
    _hasWork.reset();
    const size_t requests = _pending.exchange(0);
    for (size_t i = 0; i < requests; ++i) {
        processUIWork();
    }
    return requests;
}

bool EventQueueUIJobHelper::waitForWork(int milliseconds) {
    if (_pending.load() == 0) {
        _hasWork.wait(milliseconds);
    }
    return _pending.load() != 0;
}

namespace {

gboolean runOneUIJob(gpointer) {
    UIJobHelper::processUIWork();
    return G_SOURCE_REMOVE;
}

}  // namespace

GLibUIJobHelper::GLibUIJobHelper(void* context)
    : _context(context != nullptr ? g_main_context_ref(static_cast<GMainContext*>(context))
                                  : g_main_context_ref(g_main_context_default())) {}

GLibUIJobHelper::~GLibUIJobHelper() {
    g_main_context_unref(static_cast<GMainContext*>(_context));
}

void GLibUIJobHelper::requestUIWork() {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &runOneUIJob, nullptr, nullptr);
    g_source_attach(source, static_cast<GMainContext*>(_context));
    // The context holds its own reference after the attach, so the source lives on until it has
    // run.
    g_source_unref(source);
}

bool GLibUIJobHelper::isCallerOnMainThread() const {
    // The thread that owns the context is the one running its loop.
    auto* context = static_cast<GMainContext*>(_context);
    return g_main_context_is_owner(context) || IsProcessMainThread();
}

}  // namespace ZT
