// "list" with detail of 1,000 stored products through the real service (socket, frame, resource
// tree, database strand, reply), against the same reply bytes canned on the fake service, both
// measured in the same run. The figure that counts is the ratio of the medians.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/JobManager.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "service/database/Database.h"
#include "service/database/DbWriter.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselServer.h"
#include "service/resources/ApiResources.h"
#include "testing/FakeService.h"
#include "testing/MedianRatioReporter.h"
#include "testing/TestDatabase.h"

namespace {

constexpr int kStoredProducts = 1000;
constexpr const char* kList = "/tessel/v1/products/list";

class ApiResourcesComposition : public ZT::ServiceComposition {
  public:
    RefPtr<ZT::ServerResourceHandlerBase> createResource(const std::string& path,
                                                         ZT::TesselServer& server) override {
        return ZT::CreateApiResource(path, server);
    }
};

_JSON_BUILDER_KX listPayload() {
    _JSON_BUILDER_KX payload;
    payload.string("tessel.session", "0123456789abcdef")
        .int32("client_pid", 4242)
        .string("username", "bench")
        .string("detail", "true");
    return payload;
}

std::string list(const std::string& socketPath) {
    TesselConnection connection(socketPath);
    connection.connect();
    return connection.send(TesselCommand(kList), listPayload(), kx_action_post, nullptr, false)->getText();
}

struct Fixture {
    Fixture() : root(ZT::test::MakeMemoryRoot("tarnby-products-bench")) {
        ::setenv("HOME", root.c_str(), 1);
        // The server makes its own keyed database at start-up; the products go in afterwards.
        server = std::make_unique<ZT::TesselServer>(ZT::TesselServer::kDefaultHttpPort,
                                                    ZT::TesselServer::kDefaultWebSocketPort,
                                                    std::make_shared<ApiResourcesComposition>());
        server->setNoService(true);
        ZT::TesselServer::publishInstance(server.get());
        if (server->initialize() != 0 || server->start() != 0) {
            std::abort();
        }
        ZTL::Database& db = ZTL::Database::GetSharedInstance();
        for (int i = 0; i < kStoredProducts; ++i) {
            ZTL::Product product = ZT::test::TestDatabase::makeProduct(
                "com.tarnby.products.bench" + std::to_string(i / 4) + ".tool",
                "2023." + std::to_string(i % 4) + ".0", i % 3 == 0 ? 1 : 0);
            product.productUrl = "https://www.example.com/products/" + std::to_string(i);
            product.categoryName = "Effects";
            if (!ZTL::DbWriter::Create(product, db)) {
                std::fprintf(stderr, "could not store product %d\n", i);
                std::abort();
            }
        }
        reply = list(ZT::ServiceSocketPath());
        if (reply.size() < static_cast<size_t>(kStoredProducts) * 100) {
            std::fprintf(stderr, "unexpected reply of %zu bytes: %s\n", reply.size(), reply.c_str());
            std::abort();
        }
        fakePath = root + "/fake_link";
        fake = std::make_unique<ZT::test::FakeService>(
            std::vector<ZT::test::CannedReply>{{kList, ZT::eServerRequestPost, 0, reply}},
            fakePath);
        fake->setRecordsRequests(false);
        fake->start();
    }
    ~Fixture() {
        fake.reset();
        server->stop();
        ZT::JobManager::getInstance().shutDownAndDestroy();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);  // a root in /dev/shm would outlive the run
    }

    std::string root;
    std::unique_ptr<ZT::TesselServer> server;
    std::unique_ptr<ZT::test::FakeService> fake;
    std::string fakePath;
    std::string reply;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ListFromService(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string path = ZT::ServiceSocketPath();
    for (auto _ : state) {
        if (list(path).size() != f.reply.size()) {
            state.SkipWithError("the reply changed");
            break;
        }
    }
}

void BM_ListCanned(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (list(f.fakePath).size() != f.reply.size()) {
            state.SkipWithError("the canned reply changed");
            break;
        }
    }
}

BENCHMARK(BM_ListCanned)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ListFromService)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter({{"BM_ListFromService", "BM_ListCanned"}}, 2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
