/*
 * Tests how ZT::Promise settles, delivers to its handlers, chains through then() and gathers
 * several inputs with All(). Typically a test creates a pending promise, registers handlers that
 * write to captured locals, settles it and reads those locals. Handlers run inside resolve() or
 * reject(), or inside the registering call if the promise has already settled, so single-threaded
 * tests need no waiting. Where another thread settles the promise, the test joins that thread or
 * waits on the promise before reading. Promises are held through RefPtr, and releasing the last
 * handle of a pending one rejects it.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Promise.h"
#include "testing/PromiseWait.h"

namespace {

using namespace std::chrono_literals;
using IntPromise = ZT::Promise<int>;

TEST(PromiseError, ConstructorsFillTheFourFields) {
    struct Case {
        ZT::PromiseError error;
        std::string message;
        std::string key;
    };
    // A bare message gets the general key, a std::runtime_error brings its what() text and a key
    // for its type, and fromKey() builds the message out of the key.
    const Case cases[] = {
        {ZT::PromiseError("disk full"), "disk full", "promise.err.general"},
        {ZT::PromiseError(std::runtime_error("bad reply")), "bad reply", "std.runtime.error"},
        {ZT::PromiseError::fromKey("err.prod.product-missing"),
         "err.prod.product-missing - undescribed error", "err.prod.product-missing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_EQ(c.error.key, c.key);
        EXPECT_EQ(c.error.context, "");
        EXPECT_EQ(c.error.code, 0);
    }
}

TEST(Promise, SettlesOnceAndRunsEachHandlerOnce) {
    RefPtr<IntPromise> promise = IntPromise::Create();
    int successes = 0;
    int failures = 0;
    int seen = 0;
    promise
        ->then([&](const int& value) {
            ++successes;
            seen = value;
        })
        ->failure([&](ZT::PromiseError) { ++failures; });
    EXPECT_TRUE(promise->pending());

    promise->resolve(5);
    // The first settlement stands: a second value and a late rejection are both ignored, without
    // an error and without running the handlers again.
    promise->resolve(6);
    promise->reject("too late");
    EXPECT_TRUE(promise->resolved());
    EXPECT_FALSE(promise->pending());
    EXPECT_EQ(promise->getResult(), 5);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen, 5);
    // error() may be called on a promise that was not rejected; it then returns a placeholder
    // error with this message.
    EXPECT_EQ(promise->error().message, "Promise Not Rejected");
}

TEST(Promise, LateHandlersRunAtOnceOrAreDroppedWithWhatTheyHold) {
    RefPtr<IntPromise> resolved = IntPromise::Resolved(3);
    RefPtr<int> captured(new int(0));
    int ran = 0;
    resolved->then([&ran](const int& value) { ran = value; });
    EXPECT_EQ(ran, 3);  // before then() returned
    // The handler's copy of captured raises the count to two while the handler exists. A resolved
    // promise can never run it, so it must be destroyed rather than stored, which brings the count
    // back to one.
    resolved->failure([captured](ZT::PromiseError) { *captured = 1; });
    EXPECT_EQ(captured.useCount(), 1);  // the dropped handler holds nothing
    EXPECT_EQ(*captured, 0);

    RefPtr<IntPromise> rejected = IntPromise::Rejected();
    ZT::PromiseError error;
    bool thenRan = false;
    // The failure handler is attached to what then() returns and still receives the rejection,
    // although the success handler is skipped.
    rejected->then([&](const int&) { thenRan = true; })->failure([&](ZT::PromiseError e) {
        error = e;
    });
    EXPECT_FALSE(thenRan);
    EXPECT_EQ(error.message, "Promise Rejected");
    EXPECT_EQ(error.key, "promise.err.general");
}

TEST(Promise, RejectionCopiesEveryField) {
    RefPtr<IntPromise> promise = IntPromise::Create();
    // All four fields get values that differ from the defaults, as an empty context or a zero code
    // lost on the way would otherwise go unnoticed.
    ZT::PromiseError sent = ZT::PromiseError::fromKey("err.http.status");
    sent.message = "Not found";
    sent.context = "{\"body\":1}";
    sent.code = 404;
    ZT::PromiseError got;
    promise->failure([&](ZT::PromiseError e) { got = e; });
    promise->reject(sent);
    EXPECT_EQ(got.message, "Not found");
    EXPECT_EQ(got.key, "err.http.status");
    EXPECT_EQ(got.context, "{\"body\":1}");
    EXPECT_EQ(got.code, 404);
}

TEST(Promise, DroppedPendingPromiseRejectsItsChainAsOutOfScope) {
    // These are declared outside the block so that they outlive source and can be inspected once
    // it is gone.
    RefPtr<IntPromise> forwarded = IntPromise::Create();
    RefPtr<ZT::Promise<std::string>> chained;
    std::string directMessage;
    {
        RefPtr<IntPromise> source = IntPromise::Create();
        source->failure([&](ZT::PromiseError e) { directMessage = e.message; });
        source->forwardFailure(forwarded);
        source->forwardFailure(RefPtr<ZT::PromiseBase>());  // an empty target is allowed
        // The step returns a promise, so then() yields a new one of that type. It must not keep
        // source alive, or leaving the block would settle nothing. The step itself never runs, as
        // source never gets a value.
        chained = source->then([](const int& value) {
            return ZT::Promise<std::string>::Resolved(std::to_string(value));
        });
    }  // last handle released while pending
    EXPECT_EQ(directMessage, "Promise Went Out of Scope");
    EXPECT_TRUE(forwarded->rejected());
    EXPECT_EQ(forwarded->error().message, "Promise Went Out of Scope");
    EXPECT_TRUE(chained->rejected());
    EXPECT_EQ(chained->error().message, "Promise Went Out of Scope");
}

TEST(Promise, HandlersRunOnTheSettlingThread) {
    // Runs once for each outcome, as success and failure handlers both have to run on the thread
    // that settles.
    for (bool resolve : {true, false}) {
        RefPtr<IntPromise> promise = IntPromise::Create();
        std::thread::id handlerThread;
        promise->then([&](const int&) { handlerThread = std::this_thread::get_id(); })
            ->failure([&](ZT::PromiseError) { handlerThread = std::this_thread::get_id(); });
        std::thread::id settler;
        std::thread other([&] {
            settler = std::this_thread::get_id();
            if (resolve) {
                promise->resolve(1);
            } else {
                promise->reject("no");
            }
        });
        // Joining makes the ids written by the other thread visible here. Had no handler run,
        // handlerThread would still be the default id, which matches no running thread.
        other.join();
        EXPECT_EQ(handlerThread, settler);
        EXPECT_NE(handlerThread, std::this_thread::get_id());
    }
}

TEST(Promise, WaitReturnsOnlyAfterSettlementAndItsHandlers) {
    RefPtr<IntPromise> settled = IntPromise::Resolved(1);
    settled->wait();  // at once

    RefPtr<IntPromise> promise = IntPromise::Create();
    std::atomic<bool> handlerDone{false};
    // The handler is slow on purpose. Settlement comes at about 30 ms and the handler ends at
    // about 80 ms, so a wait() that returned on settlement alone would find handlerDone still
    // false.
    promise->then([&](const int&) {
        std::this_thread::sleep_for(50ms);
        handlerDone = true;
    });
    // The promise is captured by value, so the thread holds its own handle while it settles it.
    std::thread settler([promise] {
        std::this_thread::sleep_for(30ms);
        promise->resolve(9);
    });
    promise->wait();
    EXPECT_TRUE(handlerDone);
    EXPECT_EQ(promise->getResult(), 9);
    settler.join();
}

// All keeps input order whatever order the inputs settle in, and the first failure wins.
struct AllCase {
    const char* name;
    std::vector<int> settleOrder;  // input indexes in the order they settle
    int failingIndex;              // -1: all resolve
};

// gtest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const AllCase& c, std::ostream* out) {
    *out << c.name;
}

class PromiseAll : public ::testing::TestWithParam<AllCase> {};

TEST_P(PromiseAll, KeepsInputOrderAndRejectsOnFirstFailure) {
    const AllCase& c = GetParam();
    std::vector<RefPtr<IntPromise>> inputs;
    for (size_t i = 0; i < c.settleOrder.size(); ++i) {
        inputs.push_back(IntPromise::Create());
    }
    RefPtr<ZT::Promise<std::vector<int>>> all = IntPromise::All(inputs);
    int resolutions = 0;
    // Registered before the inputs settle, so the counter shows a repeated resolution as well as a
    // missing one. For the empty case the handler runs right here.
    all->then([&](const std::vector<int>&) { ++resolutions; });

    // Goes on after the failing input, so the remaining inputs settle against a result that is
    // already rejected and must leave it alone.
    for (int index : c.settleOrder) {
        if (index == c.failingIndex) {
            inputs[index]->reject("input " + std::to_string(index) + " failed");
        } else {
            // The value identifies its input: settling in the order 2, 0, 1 delivers 20, 0, 10,
            // and the result must still be {0, 10, 20}.
            inputs[index]->resolve(index * 10);
        }
    }

    if (c.failingIndex < 0) {
        // With no inputs the loop above does nothing, so All() must have resolved by itself with
        // an empty vector.
        ASSERT_TRUE(all->resolved());
        std::vector<int> expected;
        for (size_t i = 0; i < inputs.size(); ++i) {
            expected.push_back(static_cast<int>(i) * 10);
        }
        EXPECT_EQ(all->getResult(), expected);
        EXPECT_EQ(resolutions, 1);
    } else {
        ASSERT_TRUE(all->rejected());
        EXPECT_EQ(all->error().message, "input " + std::to_string(c.failingIndex) + " failed");
        EXPECT_EQ(resolutions, 0);
    }
}

// Input 1 fails before, after and between the successes. When it fails last, two successes have
// already been counted and must not be enough to resolve the result.
INSTANTIATE_TEST_SUITE_P(Cases, PromiseAll,
                         ::testing::Values(AllCase{"Empty", {}, -1},
                                           AllCase{"OutOfOrder", {2, 0, 1}, -1},
                                           AllCase{"InOrder", {0, 1, 2, 3}, -1},
                                           AllCase{"SecondFailsFirst", {1, 0, 2}, 1},
                                           AllCase{"SecondFailsLast", {0, 2, 1}, 1},
                                           AllCase{"SecondFailsBetween", {2, 1, 0}, 1}),
                         [](const ::testing::TestParamInfo<AllCase>& info) {
                             return info.param.name;
                         });

TEST(PromiseAll, ASecondFailureDoesNotChangeTheFirst) {
    std::vector<RefPtr<IntPromise>> inputs = {IntPromise::Create(), IntPromise::Create()};
    RefPtr<ZT::Promise<std::vector<int>>> all = IntPromise::All(inputs);
    // Input 1 fails before input 0, so the error kept is that of the earliest failure in time, not
    // of the lowest index.
    inputs[1]->reject("first");
    inputs[0]->reject("second");
    EXPECT_EQ(all->error().message, "first");
}

TEST(PromiseAll, InputsSettledOnManyThreads) {
    constexpr int kInputs = 16;
    std::vector<RefPtr<IntPromise>> inputs;
    for (int i = 0; i < kInputs; ++i) {
        inputs.push_back(IntPromise::Create());
    }
    RefPtr<ZT::Promise<std::vector<int>>> all = IntPromise::All(inputs);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInputs; ++i) {
        // i is captured by value because the loop changes it while the threads start.
        threads.emplace_back([&inputs, i] { inputs[i]->resolve(i); });
    }
    ZT::test::WaitForPromise(all, "the promise of all inputs");
    // Joining comes before the ASSERT, since leaving the test with a joinable std::thread would
    // call std::terminate().
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(all->resolved());
    for (int i = 0; i < kInputs; ++i) {
        EXPECT_EQ(all->getResult()[i], i);
    }
}

TEST(PromiseThen, ChainFollowsTheStepsPromise) {
    // The step's promise settles later, from another thread.
    RefPtr<IntPromise> source = IntPromise::Create();
    RefPtr<ZT::Promise<std::string>> inner = ZT::Promise<std::string>::Create();
    int stepCalls = 0;
    RefPtr<ZT::Promise<std::string>> chained = source->then([&](const int& value) {
        ++stepCalls;
        EXPECT_EQ(value, 4);
        return inner;
    });
    source->resolve(4);
    // The step has already run inside resolve(), but the chain takes its outcome from inner, which
    // is still pending.
    EXPECT_TRUE(chained->pending());
    std::thread later([inner] { inner->resolve("four"); });
    ZT::test::WaitForPromise(chained, "the chained promise");
    later.join();
    EXPECT_EQ(chained->getResult(), "four");
    EXPECT_EQ(stepCalls, 1);
}

// Covers three ways for a chain to fail: the source is rejected, the step returns no promise, or
// the step's promise is rejected.
TEST(PromiseThen, FailuresAndEmptyStepsRejectTheChain) {
    struct Case {
        const char* name;
        bool sourceFails;
        bool stepReturnsEmpty;
        bool innerFails;
        const char* expected;
    };
    const Case cases[] = {
        {"source rejected", true, false, false, "source broke"},
        {"empty step result", false, true, false, "Promise Rejected"},
        {"inner rejected", false, false, true, "inner broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<IntPromise> source = IntPromise::Create();
        bool stepCalled = false;
        RefPtr<ZT::Promise<bool>> chained = source->then([&](const int&) {
            stepCalled = true;
            if (c.stepReturnsEmpty) {
                // An empty RefPtr gives the chain nothing to follow, so it is rejected with the
                // default message instead of staying pending forever.
                return RefPtr<ZT::Promise<bool>>();
            }
            return c.innerFails ? ZT::Promise<bool>::Rejected("inner broke")
                                : ZT::Promise<bool>::Resolved(true);
        });
        if (c.sourceFails) {
            source->reject("source broke");
        } else {
            source->resolve(1);
        }
        // A rejected source skips the step, and its error passes straight to the chain.
        EXPECT_EQ(stepCalled, !c.sourceFails);
        ASSERT_TRUE(chained->rejected());
        EXPECT_EQ(chained->error().message, c.expected);
    }
}

TEST(PromiseVoid, ResolvesWithoutValueAndChains) {
    RefPtr<ZT::Promise<void>> done = ZT::Promise<void>::Create();
    int calls = 0;
    // A void promise hands its handlers no argument. This one returns nothing, while the next
    // returns a promise and so starts a chain.
    done->then([&] { ++calls; });
    RefPtr<IntPromise> next = done->then([] { return IntPromise::Resolved(8); });
    RefPtr<ZT::Promise<void>> after =
        next->then([](const int&) { return ZT::Promise<void>::Resolved(); });
    done->resolve();
    done->resolve();
    EXPECT_EQ(calls, 1);
    // No wait is needed: the first resolve() ran both steps, whose promises were already resolved,
    // before it returned.
    EXPECT_EQ(next->getResult(), 8);
    EXPECT_TRUE(after->resolved());
}

TEST(Promise, RacingSettlersAndRegistrarsSeeOneOutcome) {
    // Repeated because the order in which the threads interleave varies, and a single round could
    // miss the critical one.
    for (int round = 0; round < 50; ++round) {
        RefPtr<IntPromise> promise = IntPromise::Create();
        std::atomic<int> successes{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Registers before settling, so across the threads some pairs are stored while the
                // promise is pending and others meet one already settled. Both routes must run one
                // handler of the pair.
                promise->then([&](const int&) { ++successes; })->failure([&](ZT::PromiseError) {
                    ++failures;
                });
                // Threads 0 and 2 resolve while 1 and 3 reject, so either outcome can win a round.
                if (t % 2 == 0) {
                    promise->resolve(t);
                } else {
                    promise->reject("lost");
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Every registered pair ran exactly one side, all on the same outcome.
        EXPECT_EQ(successes + failures, 4);
        // Counts on both sides would mean that some handlers saw a success and others a failure of
        // the same promise.
        EXPECT_TRUE(successes == 0 || failures == 0);
    }
}

}  // namespace
