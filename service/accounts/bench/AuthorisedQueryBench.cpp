// One GET to the identity-service stand-in over loopback HTTPS, sent through
// VeltroAccount::protectedQuillonQuery with valid cached tokens (a job on the identity-service
// pool, the authoriser, the token cache) against the same GET sent directly with
// ZT::HttpRequest and a fixed bearer header, measured in the same run; 1 and 5 requests at a
// time. The figures that count are the ratios of the medians, printed after the table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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
#include "testing/MedianRatioReporter.h"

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

void settle(benchmark::State& state, std::vector<RefPtr<ZT::Promise<ZT::HttpResponse>>>& sent) {
    for (auto& response : sent) {
        response->wait();
        if (!response->resolved() || response->getResult().statusCode != 200) {
            state.SkipWithError("a request failed");
        }
    }
    sent.clear();
}

void authorised(benchmark::State& state, int atATime) {
    Fixture& f = fixture();
    std::vector<RefPtr<ZT::Promise<ZT::HttpResponse>>> sent;
    for (auto _ : state) {
        for (int i = 0; i < atATime; ++i) {
            sent.push_back(f.account->protectedQuillonQuery(f.url, "get"));
        }
        settle(state, sent);
    }
}

void fixedBearer(benchmark::State& state, int atATime) {
    Fixture& f = fixture();
    ZT::HttpRequestParams params(f.url, "get");
    params.authorization = ZT::MakeAuth(f.tokens.accessToken, std::string());
    std::vector<RefPtr<ZT::Promise<ZT::HttpResponse>>> sent;
    for (auto _ : state) {
        for (int i = 0; i < atATime; ++i) {
            sent.push_back(ZT::HttpRequest::Query(params));
        }
        settle(state, sent);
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ZT::test::MedianRatioReporter reporter(
        {{"BM_Authorised1", "BM_FixedBearer1"}, {"BM_Authorised5", "BM_FixedBearer5"}}, 1.30);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fixture().identity.stop();
    ZT::JobManager::getInstance().shutDownAndDestroy();
    return 0;
}
