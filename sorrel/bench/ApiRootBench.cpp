// A page's GET of a leaf that answers a 200-byte JSON object, from the message text to the
// answer text at the page's endpoint, on one thread, through the API root, its resource tree,
// the response writer and the transport; against the least the same exchange costs: reading the
// request message and writing the answer message once. The figure that counts is the ratio of
// the medians, printed after the table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/MedianRatioReporter.h"

namespace {

constexpr size_t kAnswerBytes = 200;

// An object whose JSON text is about kAnswerBytes long.
SerializableJsonObject makeAnswer() {
    SerializableJsonObject answer;
    answer.string("name", "Product one").string("version", "25.1.3").boolean("installed", true);
    for (int index = 0; answer.toJson().size() < kAnswerBytes; ++index) {
        answer.int32("field" + std::to_string(index), index * 1000);
    }
    return answer;
}

const SerializableJsonObject& answerObject() {
    static const SerializableJsonObject answer = makeAnswer();
    return answer;
}

ZT::test::ApiRootHarness& benchHarness() {
    static ZT::test::ApiRootHarness* harness = [] {
        auto* made = new ZT::test::ApiRootHarness();
        made->root().addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::BasicServerHandlerPart(
            "product", [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
                request->respond(answerObject());
                return 0;
            })));
        return made;
    }();
    return *harness;
}

std::string requestText() {
    return ZT::test::ApiRootHarness::makeRequest("GET", "/sx_api/product", "", "tag_17").toJson();
}

void BM_PageGet(benchmark::State& state) {
    ZT::test::ApiRootHarness& harness = benchHarness();
    const std::string text = requestText();
    for (auto _ : state) {
        harness.send(text);
        if (harness.page().count() != 1) {
            state.SkipWithError("the page got no answer");
            break;
        }
        harness.page().clear();
    }
}

void BM_ParseAndWrite(benchmark::State& state) {
    const std::string text = requestText();
    const std::string body = answerObject().toJson();
    for (auto _ : state) {
        SX_2_3::SxApiMessage request;
        request.initWithJson(text);
        SX_2_3::SxApiMessage answer("POST");
        answer.setPath(request.getResponsePath());
        answer.setTag(request.getTag());
        answer.setDataElement(json::String(body));
        answer.setMimeType("application/json");
        std::string written = answer.toJson();
        benchmark::DoNotOptimize(written.data());
    }
}

}  // namespace

BENCHMARK(BM_ParseAndWrite)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageGet)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter({{"BM_PageGet", "BM_ParseAndWrite"}}, 3.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
