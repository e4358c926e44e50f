// "list" with detail of 10, 1,000 and 10,000 stored products through the real service (socket,
// frame, resource tree, database strand, reply), against the same reply bytes canned on the fake
// service, in alternated rounds of the same run. The figure that counts is the ratio of the
// medians of the rounds' median request times.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "service/catalogue/ScanWitness.h"
#include "service/database/Database.h"
#include "service/database/DbWriter.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselServer.h"
#include "service/resources/ApiResources.h"
#include "testing/FakeService.h"
#include "testing/BenchRatio.h"
#include "testing/MedianRatioReporter.h"
#include "testing/TestDatabase.h"

namespace {

constexpr int kSizes[] = {10, 1000, 10000};
constexpr int kRounds = 9;
// Requests in a round: enough for a steady median of the small lists, a few of the large ones.
constexpr int kRequestsPerRound = 20000;
constexpr int kMinRequestsPerRound = 5;
// Every so many products, a suite whose identifier the next ones extend (their suite is found by
// identifier, as the catalogue's own are).
constexpr int kProductsPerSuite = 25;
constexpr double kGoal = 2.0;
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

// The service with its keyed database; products are added size by size.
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
        // The start leaves fresh stamps on folders that the applications' proof looks at, and a
        // stamp that recent proves nothing: until it settles, every listing syncs again. The
        // rounds measure the listing of a service that has settled.
        std::this_thread::sleep_for(std::chrono::nanoseconds(Plenora::ScanWitness::kSettleNanos) +
                                    std::chrono::milliseconds(500));
    }
    ~Fixture() {
        fake.reset();
        server->stop();
        ZT::JobManager::getInstance().shutDownAndDestroy();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);  // a root in /dev/shm would outlive the run
    }

    // Stores products up to the count, then cans the service's reply on a fresh fake service.
    void growTo(int count) {
        ZTL::Database& db = ZTL::Database::GetSharedInstance();
        for (; stored < count; ++stored) {
            const int suite = stored / kProductsPerSuite;
            const bool isSuite = stored % kProductsPerSuite == 0;
            const std::string suiteIdentifier = "com.tarnby.bench.suite" + std::to_string(suite);
            ZTL::Product product = ZT::test::TestDatabase::makeProduct(
                isSuite ? suiteIdentifier : suiteIdentifier + ".tool" + std::to_string(stored),
                "2023." + std::to_string(stored % 4) + ".0", stored % 3 == 0 ? 1 : 0,
                isSuite ? ZTL::Product::kSuiteType : ZTL::Product::kMemberType);
            product.displayName = "Bench product " + std::to_string(stored);
            product.productUrl = "https://www.example.com/products/" + std::to_string(stored);
            product.categoryName = "Effects";
            if (!ZTL::DbWriter::Create(product, db)) {
                std::fprintf(stderr, "could not store product %d\n", stored);
                std::abort();
            }
        }
        reply = list(ZT::ServiceSocketPath());
        if (reply.size() < static_cast<size_t>(count) * 100) {
            std::fprintf(stderr, "unexpected reply of %zu bytes: %.300s\n", reply.size(),
                         reply.c_str());
            std::abort();
        }
        fake.reset();
        fakePath = root + "/fake_link" + std::to_string(count);
        fake = std::make_unique<ZT::test::FakeService>(
            std::vector<ZT::test::CannedReply>{{kList, ZT::eServerRequestPost, 0, reply}},
            fakePath);
        fake->setRecordsRequests(false);
        fake->start();
    }

    std::string root;
    std::unique_ptr<ZT::TesselServer> server;
    std::unique_ptr<ZT::test::FakeService> fake;
    std::string fakePath;
    std::string reply;
    int stored = 0;
};

// The median time of one request in a round of them, in microseconds; 0 when a reply differs.
double roundMedian(const std::string& path, size_t replySize, int requests) {
    std::vector<double> micros;
    micros.reserve(requests);
    for (int i = 0; i < requests; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const size_t size = list(path).size();
        const auto end = std::chrono::steady_clock::now();
        if (size != replySize) {
            std::fprintf(stderr, "the reply changed: %zu bytes, not %zu\n", size, replySize);
            return 0;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return ZT::test::Median(micros);
}

}  // namespace

int main() {
    Fixture fixture;
    const std::string service = ZT::ServiceSocketPath();
    for (const int size : kSizes) {
        fixture.growTo(size);
        const int requests = std::max(kMinRequestsPerRound, kRequestsPerRound / size);
        const ZT::test::Alternated figures = ZT::test::AlternateRounds(
            kRounds, [&] { return roundMedian(service, fixture.reply.size(), requests); },
            [&] { return roundMedian(fixture.fakePath, fixture.reply.size(), requests); });
        ZT::test::PrintRatio("list of " + std::to_string(size) + " products / canned reply",
                             figures.measured, figures.baseline, "us",
                             ZT::test::RatioGoal::AtMost(kGoal), figures.spread);
    }
    return 0;
}
