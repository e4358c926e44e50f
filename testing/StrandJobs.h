#pragma once

#include <exception>
#include <functional>
#include <string>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Promise.h"

namespace ZT {
namespace test {

// Runs the body as a job of the strand and waits for it: tests reach state that belongs to a
// strand there, and a job behind everything submitted so far tells them that work has run.
// Answers the text of an exception the body threw, or "" (also "" when the job was refused).
inline std::string RunOnStrand(const char* pool, const char* strand,
                               const std::function<void()>& body) {
    RefPtr<Promise<std::string>> done = Promise<std::string>::Create();
    JobManager::getInstance().submitJob(makeLambdaJob([body, done] {
                                            try {
                                                body();
                                                done->resolve(std::string());
                                            } catch (const std::exception& error) {
                                                done->resolve(std::string(error.what()));
                                            }
                                            return eJobSuccess;
                                        }),
                                        pool, strand, 0);
    done->wait();
    return done->resolved() ? done->getResult() : std::string();
}

// Waits until the jobs submitted to the strand so far have run.
inline void WaitForStrand(const char* pool, const char* strand) {
    RunOnStrand(pool, strand, [] {});
}

}  // namespace test
}  // namespace ZT
