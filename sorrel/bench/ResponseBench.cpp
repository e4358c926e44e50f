// A text answer written into a response writer and carried through the local fast lane, the
// transport and the bridge into a page runner, on one thread, measured in the same run against
// the least any page call of that answer costs:
// - a small body travels inside the answer's message, so its page call is that message written
//   as JSON (nine members and the body) with a plain JSON writer and escaped once into the call;
//   escaping the body alone left out the envelope, which is most of such a call;
// - a large body travels beside the message and is escaped once into the call: escaping the
//   same bytes once into a string.
// The figures that count are the ratios printed after the table, from rounds of both sides taken
// in turn.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxBridge.h"
#include "sorrel/api/SxBridgeJsBase.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxResponseHandler.h"
#include "sorrel/api/SxResponseWriter.h"
#include "sorrel/api/SxTransport.h"
#include "testing/BenchRatio.h"
#include "testing/RecordingScriptRunner.h"

namespace {

// Text of a typical answer: lines of 80 bytes with quotes and a backslash now and then.
std::string makeBody(size_t size) {
    static const char kLine[] =
        "{\"name\": \"Product 'one'\", \"path\": \"C:\\\\x\", \"version\": \"1.2.3\", \"ok\": 1}";
    std::string body;
    body.reserve(size);
    while (body.size() < size) {
        body.append(kLine, std::min(sizeof(kLine) - 1, size - body.size()));
        if (body.size() < size) {
            body += '\n';
        }
    }
    return body;
}

// One view's bridge core: transport with its local lane, the API root, the bridge and a page.
struct View {
    View() {
        transport = RefPtr<SX_2_3::SxTransport>(new SX_2_3::SxTransport());
        lane = RefPtr<SX_2_3::SxFastLane>(new SX_2_3::SxFastLane(SX_2_3::SxFastLane::eFastLaneLocal));
        transport->installFastLane(lane);
        root = RefPtr<SX_2_3::SxApiRoot>(new SX_2_3::SxApiRoot("view_local", "view"));
        bridge = RefPtr<SX_2_3::SxBridge>(new SX_2_3::SxBridge("view"));
        transport->addEndPoint(root);
        transport->addEndPoint(bridge);
        runner.reset(new ZT::test::RecordingScriptRunner());
        bridge->setJsBaseRef(runner->getHolder());
    }

    RefPtr<SX_2_3::SxTransport> transport;
    RefPtr<SX_2_3::SxFastLane> lane;
    RefPtr<SX_2_3::SxApiRoot> root;
    RefPtr<SX_2_3::SxBridge> bridge;
    std::unique_ptr<ZT::test::RecordingScriptRunner> runner;
};

View& view() {
    static View* instance = new View();
    return *instance;
}

// One answer through the writer, the lane, the transport and the bridge into the page runner;
// false when the page got no call.
bool answerOnce(View& v, const std::string& body) {
    RefPtr<SX_2_3::SxResponseHandler> handler(
        new SX_2_3::SxResponseHandler(v.root->getRootHolder(), "view", "/page/answers", "tag_1"));
    RefPtr<SX_2_3::SxResponseWriter> writer(new SX_2_3::SxResponseWriter(handler, v.lane));
    writer->setMimeType("text/plain");
    writer->addToMessage(body);
    writer->closeMessage();
    const bool called = v.runner->count() == 1;
    v.runner->clear();
    return called;
}

void BM_Answer(benchmark::State& state, size_t size) {
    View& v = view();
    const std::string body = makeBody(size);
    for (auto _ : state) {
        if (!answerOnce(v, body)) {
            state.SkipWithError("the page got no call");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void escapeOnce(const std::string& body) {
    std::string literal;
    SX_2_3::SxBridgeJsBase::AppendEscaped(literal, body.data(), body.size(), true);
    benchmark::DoNotOptimize(literal.data());
}

void BM_Escape(benchmark::State& state, size_t size) {
    const std::string body = makeBody(size);
    for (auto _ : state) {
        escapeOnce(body);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// The small answer's page call built directly: its message written, then escaped into the call.
void pageCallOnce(const std::string& body) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("path");
    writer.String("/page/answers");
    writer.Key("method");
    writer.String("POST");
    writer.Key("data");
    writer.String(body.data(), static_cast<rapidjson::SizeType>(body.size()));
    writer.Key("errorCode");
    writer.Int(0);
    writer.Key("responsePath");
    writer.String("");
    writer.Key("consumer");
    writer.String("sx_api");
    writer.Key("tag");
    writer.String("tag_1");
    writer.Key("mimeType");
    writer.String("text/plain");
    writer.Key("mwId");
    writer.Int(0);
    writer.EndObject();
    const std::string call = SX_2_3::SxBridgeJsBase::MessageCall(
        "view_local", std::string(text.GetString(), text.GetSize()), nullptr, "text/plain");
    benchmark::DoNotOptimize(call.data());
}

void BM_PageCall(benchmark::State& state, size_t size) {
    const std::string body = makeBody(size);
    for (auto _ : state) {
        pageCallOnce(body);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

constexpr size_t k100 = 100;
constexpr size_t k64K = 64 * 1024;
constexpr size_t k4M = 4 * 1024 * 1024;

// The figures: each pair again in rounds taken in turn, each round the median of a few batches of
// calls (a batch long enough for the clock). The two series of the table, run one after the other,
// measured the machine between them: one run's 64 KiB answer went from 0.115 to 0.19 ms after its
// first repetition, after the escape's series had ended, and its ratio read 2.07 instead of 1.07.
constexpr int kRounds = 15;
constexpr int kBatchesPerRound = 5;

struct Pair {
    const char* figure;
    size_t size;
    int callsPerBatch;
    void (*baseline)(const std::string&);
};

template <class Call>
double roundMedianMillis(int callsPerBatch, Call call) {
    std::vector<double> perCall;
    for (int batch = 0; batch < kBatchesPerRound; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerBatch; ++i) {
            call();
        }
        perCall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count() /
            callsPerBatch);
    }
    return ZT::test::Median(perCall);
}

}  // namespace

BENCHMARK_CAPTURE(BM_PageCall, 100B, k100)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Answer, 100B, k100)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Escape, 64KiB, k64K)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Answer, 64KiB, k64K)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Escape, 4MiB, k4M)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Answer, 4MiB, k4M)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The heap keeps what is freed, for both sides alike. Left to itself it maps the large
    // buffers afresh and gives them back on every iteration, or not, as its sliding thresholds
    // happen to stand after whatever ran before: the 64 KiB escape then took 0.1 to 7 ms for the
    // same work, the page faults and unmaps of the heap's state rather than the bytes' cost.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    for (const Pair& pair : {Pair{"BM_Answer/100B / BM_PageCall/100B", k100, 2000, pageCallOnce},
                             Pair{"BM_Answer/64KiB / BM_Escape/64KiB", k64K, 20, escapeOnce},
                             Pair{"BM_Answer/4MiB / BM_Escape/4MiB", k4M, 1, escapeOnce}}) {
        const std::string body = makeBody(pair.size);
        bool answered = true;
        const ZT::test::Alternated figures = ZT::test::AlternateRounds(
            kRounds,
            [&] {
                return roundMedianMillis(pair.callsPerBatch,
                                         [&] { answered = answerOnce(view(), body) && answered; });
            },
            [&] { return roundMedianMillis(pair.callsPerBatch, [&] { pair.baseline(body); }); });
        ZT::test::PrintRatio(pair.figure, answered ? figures.measured : 0, figures.baseline, "ms",
                             ZT::test::RatioGoal::AtMost(2.0), figures.spread);
    }
    return 0;
}
