// One GET to the identity-service stand-in over loopback HTTPS, sent through
// VeltroAccount::protectedQuillonQuery with valid cached tokens (a job on the identity-service
// pool, the authoriser, the token cache) against the same GET sent directly with
// ZT::HttpRequest and a fixed bearer header, measured in the same run; 1 and 5 requests at a
// time. The figures that count are the ratios of the alternated rounds' medians, printed after
// the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "messaging/HttpRequest.h"
#include "messaging/HttpResponse.h"
#include "model/OAuth2config.h"
#include "service/accounts/OAuth2TokenCache.h"
#include "service/accounts/VeltroAccount.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/BenchRatio.h"

namespace {

constexpr int kRepetitions = 5;

std::string makeFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnby-bench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    return pattern;
}

struct Fixture {
    Fixture() {
        identity.start(makeFolder());
        ZT::test::IdentityServiceStandIn::User user;
        user.id = "bench";
        identity.addUser(user);
        tokens = identity.issueTokens("bench");
        url = identity.urlIdP() + "/graph/me()";

        ZT::OAuth2config config;
        config.tokenUrl = identity.urlIdP() + "/oauth2/access";
        ZTL::VeltroAccount::setSharedOAuth2Config(config);
        ZT::JobManager::getInstance().addStrandToPool(ZTL::VeltroAccount::kQueryPool,
                                                      ZTL::VeltroAccount::kQueryStrand, 5);
        ZTL::UserAccount row;
        row.machineUser = "bench";
        row.SetDatabaseID(1);
        ZT::OAuth2Credentials cached;
        cached.access_token = tokens.accessToken;
        cached.refresh_token = tokens.refreshToken;
        cached.expiry = INT64_MAX / 2;
        ZTL::OAuth2TokenCache::getInstance().storeFor(row, cached);
        account = std::make_unique<ZTL::VeltroAccount>(row);
    }

    ZT::test::IdentityServiceStandIn identity;
    ZT::test::IdentityServiceStandIn::Tokens tokens;
    std::string url;
    std::unique_ptr<ZTL::VeltroAccount> account;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives with the process, like the job manager
    return *f;
}

// Waits for every response; false when one failed.
bool settle(std::vector<RefPtr<ZT::Promise<ZT::HttpResponse>>>& sent) {
    bool ok = true;
    for (auto& response : sent) {
        response->wait();
        ok = ok && response->resolved() && response->getResult().statusCode == 200;
    }
    sent.clear();
    return ok;
}

// One batch of requests sent together and all answered, on either side.
bool authorisedBatch(int atATime) {
    Fixture& f = fixture();
    std::vector<RefPtr<ZT::Promise<ZT::HttpResponse>>> sent;
    for (int i = 0; i < atATime; ++i) {
        sent.push_back(f.account->protectedQuillonQuery(f.url, "get"));
    }
    return settle(sent);
}

bool fixedBearerBatch(int atATime) {
    Fixture& f = fixture();
    static const ZT::HttpRequestParams params = [&f] {
        ZT::HttpRequestParams p(f.url, "get");
        p.authorization = ZT::MakeAuth(f.tokens.accessToken, std::string());
        return p;
    }();
    std::vector<RefPtr<ZT::Promise<ZT::HttpResponse>>> sent;
    for (int i = 0; i < atATime; ++i) {
        sent.push_back(ZT::HttpRequest::Query(params));
    }
    return settle(sent);
}

void authorised(benchmark::State& state, int atATime) {
    for (auto _ : state) {
        if (!authorisedBatch(atATime)) {
            state.SkipWithError("a request failed");
        }
    }
}

void fixedBearer(benchmark::State& state, int atATime) {
    for (auto _ : state) {
        if (!fixedBearerBatch(atATime)) {
            state.SkipWithError("a request failed");
        }
    }
}

void BM_FixedBearer1(benchmark::State& state) { fixedBearer(state, 1); }
void BM_Authorised1(benchmark::State& state) { authorised(state, 1); }
void BM_FixedBearer5(benchmark::State& state) { fixedBearer(state, 5); }
void BM_Authorised5(benchmark::State& state) { authorised(state, 5); }

BENCHMARK(BM_FixedBearer1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_Authorised1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_FixedBearer5)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_Authorised5)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// The figures: both pairs again in alternated rounds, each the median of its batches. The two
// series of the table, run one after the other, measured the machine's load between them (the
// one-at-a-time pair 1.52 one run, 1.00 the run before, on the same code).
constexpr int kRounds = 15;
constexpr int kBatchesPerRound = 20;

double roundMedian(int atATime, bool (*batch)(int)) {
    std::vector<double> times;
    for (int i = 0; i < kBatchesPerRound; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!batch(atATime)) {
            return 0;  // a failed round
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ZT::test::Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (int atATime : {1, 5}) {
        const ZT::test::Alternated figures = ZT::test::AlternateRounds(
            kRounds, [atATime] { return roundMedian(atATime, authorisedBatch); },
            [atATime] { return roundMedian(atATime, fixedBearerBatch); });
        const std::string n = std::to_string(atATime);
        ZT::test::PrintRatio("BM_Authorised" + n + " / BM_FixedBearer" + n, figures.measured,
                             figures.baseline, "ms", ZT::test::RatioGoal::AtMost(1.30),
                             figures.spread);
    }
    fixture().identity.stop();
    ZT::JobManager::getInstance().shutDownAndDestroy();
    return 0;
}
