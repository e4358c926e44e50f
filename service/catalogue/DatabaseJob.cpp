/*
 * Puts work on the database strand and tells the submitter when that work will never run. The
 * promise overload wraps its body and delegates to the general one, where the job's closure owns a
 * shared watch. Once the last copy of that closure is destroyed unrun, the watch's destructor
 * calls the dropped callback.
 */
#include "service/catalogue/DatabaseJob.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "service/catalogue/ProductController.h"

namespace ZT {
namespace {

// Travels inside the job's body: when the body is let go without having run, the job was
// refused or dropped.
class DropWatch {
  public:
    explicit DropWatch(std::function<void()> dropped) : _dropped(std::move(dropped)) {}
    ~DropWatch() {
        if (!_ran.load() && _dropped) {
            _dropped();
        }
    }
    void markRan() { _ran.store(true); }

  private:
    std::function<void()> _dropped;
    std::atomic<bool> _ran{false};
};

}  // namespace

bool SubmitDatabaseJob(std::function<void()> body, std::function<void()> dropped) {
    auto watch = std::make_shared<DropWatch>(std::move(dropped));
    RefPtr<Job> job = makeLambdaJob([watch, body = std::move(body)]() {
        // Marked before the body starts, so a body that throws counts as run and does not trigger
        // the dropped callback too.
        watch->markRan();
        body();
        return eJobSuccess;
    });
    // Leaves the job's closure as the sole owner, so the watch's lifetime is tied to the job
    // alone.
    watch.reset();
    return JobManager::getInstance().submitJob(job, ProductController::kDatabasePool,
                                               ProductController::kDatabaseStrand, 0);
}

bool SubmitDatabaseJob(const RefPtr<PromiseBase>& promise, std::function<void()> body) {
    return SubmitDatabaseJob(
        [promise, body = std::move(body)]() {
            // Both closures hold the promise, so it stays alive whichever of them settles it.
            try {
                body();
            } catch (const std::exception& error) {
                promise->reject(std::string(error.what()));
            } catch (...) {
                promise->reject("unknown error");
            }
        },
        [promise]() { promise->reject(kServiceShuttingDown); });
}

}  // namespace ZT
