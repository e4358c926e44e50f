// GET "products" through the resource (two service calls, grouping, the reply's JSON) for 1,000
// records in 50 suites from the fake service, against the bare GetProducts and QueryGuiData calls
// of the same data, measured in the same run. The figure that counts is the ratio of the medians.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/resources/ProductsResource.h"
#include "app/resources/TesselStrand.h"
#include "foundation/JobManager.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "testing/MedianRatioReporter.h"
#include "testing/RecordingWriter.h"

namespace {

constexpr int kSuites = 50;
constexpr int kRecords = 1000;  // suites included
// Given to the reporter with the two benchmark names: at 1.5, a bare median of 20 ms goes with 30
// ms through the resource.
constexpr double kGoal = 1.5;

// The first 50 records are the suites; the other 950 spread evenly over them, 19 to each. Record
// 53, for example, falls in suite 3 (53 % 50) and gets version 1.4 (53 % 7 = 4).
std::string productList() {
    std::string list = "{\"products\":[";
    for (int i = 0; i < kRecords; ++i) {
        const int suite = i % kSuites;
        if (i > 0) {
            list += ",";
        }
        if (i < kSuites) {
            list += "{\"identifier\":\"net.maker.suite" + std::to_string(suite) +
                    "\",\"version\":\"2024.1.0\",\"product_type\":\"0\",\"display_name\":\"Suite " +
                    std::to_string(suite) + "\"}";
        } else {
            list += "{\"identifier\":\"net.maker.product" + std::to_string(i) +
                    "\",\"version\":\"1." + std::to_string(i % 7) +
                    "\",\"product_type\":\"3\",\"display_name\":\"Product " + std::to_string(i) +
                    "\",\"suite_identifier\":\"net.maker.suite" + std::to_string(suite) +
                    "\",\"suite_version\":\"2024.1\"}";
        }
    }
    return list + "]}";
}

// The fake service on a root of its own, trusted by the client.
struct Service {
    Service() {
        char pattern[] = "/tmp/products-bench-XXXXXX";
        ::setenv("TARNBY_ROOT", ::mkdtemp(pattern), 1);
        ZTL::SetSessionPublicKey(sessions.key().publicKeyBase64());
        // Made here and not as a plain member, which would be constructed before the body sets
        // TARNBY_ROOT.
        service = std::make_unique<ZT::test::FakeService>(std::vector<ZT::test::CannedReply>{
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
             R"({"tessel.api.version":"2.0","tessel.session":"tok"})"},
            {"/tessel/v1/products/list", ZT::eServerRequestPost, 0, productList()},
            {"/tessel/v1/products/queryGuiData", ZT::eServerRequestPost, 0,
             R"({"products":[{"id":"a"},{"id":"b"}]})"}});
        // Nothing here looks at the requests, so they need not pile up over the iterations.
        service->setRecordsRequests(false);
        sessions.install(*service);
        if (!service->start()) {
            abort();
        }
        // The resource queues its service calls on this strand, so it has to exist before the
        // first request.
        ZT::JobManager::getInstance().addStrandToPool(ZT::kTesselJobPool, ZT::kTesselJobStrand, 1);
    }
    ZT::test::FakeSignedSession sessions;
    std::unique_ptr<ZT::test::FakeService> service;
};

// Built on the first call and never destroyed, so both benchmarks share one service and its
// destructor does not run at exit.
Service& service() {
    static Service* made = new Service();
    return *made;
}

void BM_ProductsResource(benchmark::State& state) {
    // Called ahead of the timed loop, so that starting the service is not measured.
    service();
    RefPtr<ZT::ProductsResource> resource(new ZT::ProductsResource());
    for (auto _ : state) {
        // The reply can be written after handleRequest() returns, so the record is shared with the
        // writer and outlives the block, which drops this side's references to the request and the
        // writer.
        std::shared_ptr<ZT::test::RecordingWriter::Record> record;
        {
            RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
                ZT::Url("sxtp://localhost/products"), ZT::eServerRequestGet, ""));
            request->advanceToNextComponent();
            RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
            record = writer->record();
            request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
            resource->handleRequest(request);
        }
        // A reply with 1,000 records is far longer than 100 bytes; a shorter one is an error or an
        // empty answer and must not count as a measurement.
        if (!ZT::test::RecordingWriter::waitSent(record, std::chrono::seconds(30)) ||
            record->body.size() < 100) {
            state.SkipWithError("no reply");
            break;
        }
    }
}

void BM_BareCalls(benchmark::State& state) {
    service();
    for (auto _ : state) {
        ZTL::TesselClient client;
        std::vector<ZTL::ProductData> products;
        std::string gui;
        // Checking the number of records makes a partial list fail the run instead of passing as a
        // faster one.
        if (client.GetProducts(products, ZTL::TesselClient::ProductQuery().detailed()) != 0 ||
            client.QueryGuiData(gui) != 0 || products.size() != kRecords) {
            state.SkipWithError("service call failed");
            break;
        }
        // Keeps the compiler from dropping the list as unused.
        benchmark::DoNotOptimize(products.data());
    }
}

// Wall time is needed because the resource's service calls run on the strand, outside the CPU time
// of the benchmark's thread. Nine repetitions give a median that is one measured value, the fifth
// in order.
BENCHMARK(BM_ProductsResource)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_BareCalls)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter({{"BM_ProductsResource", "BM_BareCalls"}}, kGoal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
