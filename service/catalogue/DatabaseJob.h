#pragma once

#include <functional>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace ZT {

// What a caller of the database strand is told when its job will never run.
constexpr const char* kServiceShuttingDown = "service is shutting down";

// Submits the body as one job on pool "kx.p.db", strand "kx.s.db", without delay. When the job
// system turns the job away or drops it unrun (it is shutting down), `dropped` runs instead, on
// the thread that lets the job go, so that nobody waits for an answer that never comes. Returns
// whether the job was taken.
bool SubmitDatabaseJob(std::function<void()> body, std::function<void()> dropped);

// The same for a job that settles a promise: a job that never runs rejects it with
// kServiceShuttingDown, and what the body throws rejects it with the exception's text (the
// promise keeps whatever it was settled with first).
bool SubmitDatabaseJob(const RefPtr<PromiseBase>& promise, std::function<void()> body);

}  // namespace ZT
