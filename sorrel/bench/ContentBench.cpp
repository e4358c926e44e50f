// The 24 items of the test pages' bundle answered into scheme tasks, in the same run:
// - through the scheme-task writer on the calling thread, against copying the same bytes once
//   on that thread (the least any answer of them costs);
// - as the page asks for them, a request per item through the bundle resource, whose job on the
//   default pool answers through the writer (all 24 requests in flight together, as a page
//   loading its files makes them), against the same hand-over on a bare pool of as many
//   threads: a task per item posted, each copying its item, the caller woken when all are done.
//   The resource must answer on a pool job, so a copy on the caller's thread is no baseline for
//   it: the hand-over to the pool and back is most of what the least such answer costs.
// The tasks only count what they get. The figures that count are the ratios of the medians
// (for the writer, of alternated rounds), printed after the table.
#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "sorrel/content/SxTestContentWrap.h"
#include "sorrel/content/SxWrap.h"
#include "sorrel/content/SxWrapResource.h"
#include "sorrel/webkit/SxRequestWK.h"
#include "testing/MedianRatioReporter.h"
#include "sorrel/webkit/SxMessageWriterWK.h"
#include "sorrel/webkit/SxSchemeTask.h"

namespace {

// The sub-paths of the bundle, read from its manifest through the items it serves.
std::vector<std::string> subPaths() {
    static const char* const kItems[] = {
        "contrib/jquery-1.7.2.min.js", "contrib/underscore-min.js", "contrib/ztutils.min.js",
        "test_page/animate.html",      "test_page/animate2.html",   "test_page/animate2.js",
        "test_page/animate_test.js",   "test_page/api_test.css",    "test_page/api_test.html",
        "test_page/api_test.js",       "test_page/controls.css",    "test_page/controls.html",
        "test_page/controls_test.js",  "test_page/dialog.css",      "test_page/dialog.html",
        "test_page/dialog.js",         "test_page/edit_test.css",   "test_page/edit_test.html",
        "test_page/edit_test.js",      "test_page/index.html",      "test_page/ruler.html",
        "test_page/ruler.js",          "test_page/small_skye_sheep.png",
        "test_page/test_page.js"};
    return std::vector<std::string>(std::begin(kItems), std::end(kItems));
}

// Counts finished tasks, so the benchmark can wait for all of them.
struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    size_t count = 0;
};

// A scheme task that keeps only what the benchmark checks: the bytes received and the finish.
class CountingTask : public SX_2_3::SxSchemeTask {
  public:
    CountingTask(const std::string& url, Finished* finished) : _url(url), _finished(finished) {}
    std::string getUrl() override { return _url; }
    std::string getMethod() override { return "GET"; }
    bool getHeader(const std::string&, std::string&) override { return false; }
    bool getBody(std::string&) override { return false; }
    void didReceiveResponse(const SX_2_3::SxUrlResponse& response) override {
        status = response.statusCode;
    }
    void didReceiveData(const char*, size_t length) override { bytes += length; }
    void didFinish() override {
        if (_finished == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(_finished->mutex);
        ++_finished->count;
        _finished->changed.notify_all();
    }
    void didFailWithError(const std::string&, int) override {}

    int status = 0;
    size_t bytes = 0;

  private:
    std::string _url;
    Finished* _finished;
};

// Through the resource: a job per item on the default pool answers into the writer.
void BM_ServeTestContent(benchmark::State& state) {
    SX_2_3::SxWrapResource resource(SX_2_3::SxTestContentWrap::Get().getWrap(), "sx_test_content");
    const std::vector<std::string> paths = subPaths();
    int64_t bytes = 0;
    for (auto _ : state) {
        Finished finished;
        std::vector<RefPtr<CountingTask>> tasks;
        for (const std::string& path : paths) {
            const std::string url = "sxtp://localhost/sx_api/sx_test_content/" + path;
            RefPtr<CountingTask> task(new CountingTask(url, &finished));
            tasks.push_back(task);
            RefPtr<SX_2_3::SxApiRequest> request = SX_2_3::SxRequestWK::Create(
                task, "api", "", SX_2_3::SxApiRequest::eContentRequest);
            request->advanceToNextComponent();
            request->advanceToNextComponent();
            if (resource.handleRequest(request) != 0) {
                state.SkipWithError("the resource refused an item");
                return;
            }
        }
        std::unique_lock<std::mutex> lock(finished.mutex);
        finished.changed.wait(lock, [&] { return finished.count == paths.size(); });
        lock.unlock();
        bytes = 0;
        for (const auto& task : tasks) {
            bytes += static_cast<int64_t>(task->bytes);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The writer alone: each item looked up and written into a scheme-task writer on this thread,
// as the resource's job does, without the hand-over to the pool. Returns the bytes the tasks got.
int64_t writeAll(const RefPtr<SX_2_3::SxWrap>& wrap, const std::vector<std::string>& paths) {
    int64_t bytes = 0;
    for (const std::string& path : paths) {
        RefPtr<CountingTask> task(new CountingTask(path, nullptr));
        {
            RefPtr<SX_2_3::SxMessageWriterWK> writer(new SX_2_3::SxMessageWriterWK(task));
            const SX_2_3::SxWrapManifest::ItemInfo* info = nullptr;
            RefPtr<SX_2_3::SxWrapItem> item = wrap->findItem(path, info);
            writer->setMimeType(info->mimeType);
            writer->addToMessage(item->getContent(), static_cast<size_t>(item->getContentLength()));
        }
        bytes += static_cast<int64_t>(task->bytes);
    }
    return bytes;
}

// Copying the same bytes once on this thread, the least any answer of them costs.
int64_t copyAll(const std::vector<RefPtr<SX_2_3::SxWrapItem>>& items) {
    int64_t bytes = 0;
    for (const auto& item : items) {
        std::string copy(reinterpret_cast<const char*>(item->getContent()),
                         static_cast<size_t>(item->getContentLength()));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        bytes += static_cast<int64_t>(copy.size());
    }
    return bytes;
}

std::vector<RefPtr<SX_2_3::SxWrapItem>> bundleItems(const RefPtr<SX_2_3::SxWrap>& wrap) {
    std::vector<RefPtr<SX_2_3::SxWrapItem>> items;
    for (const std::string& path : subPaths()) {
        SX_2_3::SxWrapManifest::ItemInfo info;
        items.push_back(wrap->getItem(path, info));
    }
    return items;
}

void BM_WriteTestContent(benchmark::State& state) {
    const RefPtr<SX_2_3::SxWrap> wrap = SX_2_3::SxTestContentWrap::Get().getWrap();
    const std::vector<std::string> paths = subPaths();
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = writeAll(wrap, paths);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_CopyTestContent(benchmark::State& state) {
    const std::vector<RefPtr<SX_2_3::SxWrapItem>> items =
        bundleItems(SX_2_3::SxTestContentWrap::Get().getWrap());
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = copyAll(items);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The hand-over alone: each item copied by a task on a bare pool with the default pool's threads.
void BM_CopyOnPoolTestContent(benchmark::State& state) {
    static boost::asio::thread_pool pool(ZT::JobManager::kDefaultPoolThreads);
    const RefPtr<SX_2_3::SxWrap> wrap = SX_2_3::SxTestContentWrap::Get().getWrap();
    std::vector<RefPtr<SX_2_3::SxWrapItem>> items;
    for (const std::string& path : subPaths()) {
        SX_2_3::SxWrapManifest::ItemInfo info;
        items.push_back(wrap->getItem(path, info));
    }
    std::vector<std::string> copies(items.size());
    int64_t bytes = 0;
    for (auto _ : state) {
        Finished finished;
        for (size_t i = 0; i < items.size(); ++i) {
            boost::asio::post(pool, [&finished, &items, &copies, i] {
                copies[i].assign(reinterpret_cast<const char*>(items[i]->getContent()),
                                 static_cast<size_t>(items[i]->getContentLength()));
                std::lock_guard<std::mutex> lock(finished.mutex);
                ++finished.count;
                finished.changed.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(finished.mutex);
        finished.changed.wait(lock, [&] { return finished.count == items.size(); });
        lock.unlock();
        bytes = 0;
        for (std::string& copy : copies) {
            bytes += static_cast<int64_t>(copy.size());
            copy.clear();
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace

BENCHMARK(BM_CopyTestContent)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteTestContent)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOnPoolTestContent)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeTestContent)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The writer's pair again in alternated rounds, each the median of its passes over the bundle:
// its two series of a few microseconds, run one after the other, measured the machine's load
// between them as much as the writer.
constexpr int kRounds = 31;
constexpr int kPassesPerRound = 200;

template <class Pass>
double roundMedianMicros(Pass pass) {
    std::vector<double> micros;
    for (int i = 0; i < kPassesPerRound; ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pass());
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ZT::test::Median(micros);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter(
        {{"BM_ServeTestContent", "BM_CopyOnPoolTestContent"}}, 3.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const RefPtr<SX_2_3::SxWrap> wrap = SX_2_3::SxTestContentWrap::Get().getWrap();
    const std::vector<std::string> paths = subPaths();
    const std::vector<RefPtr<SX_2_3::SxWrapItem>> items = bundleItems(wrap);
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kRounds, [&] { return roundMedianMicros([&] { return writeAll(wrap, paths); }); },
        [&] { return roundMedianMicros([&] { return copyAll(items); }); });
    ZT::test::PrintRatio("BM_WriteTestContent / BM_CopyTestContent", figures.measured,
                         figures.baseline, "us", ZT::test::RatioGoal::AtMost(3.0),
                         figures.spread);
    ZT::JobManager::destroyInstance();
    return 0;
}
