#pragma once

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "model/ProductData.h"
#include "service/catalogue/ProductController.h"
#include "service/resources/tests/ResourceServiceFixture.h"
#include "testing/ExecedChild.h"
#include "testing/PrimedProductDatabase.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace test {

constexpr uid_t kNobody = 65534;
constexpr const char* kProducts = "/tessel/v1/products/";
// The test master set: a suite, a tool and a kit; and a product outside it.
constexpr const char* kSuite = "com.tarnby.suites.alpha.release";
constexpr const char* kTool = "com.tarnby.products.alpha.tool";
constexpr const char* kKit = "com.tarnby.products.beta.kit";
constexpr const char* kInstalled = "com.tarnby.products.delta.app";

inline std::string nameOf(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

inline json::Object parse(const std::string& text) {
    json::Object object;
    EXPECT_TRUE(ParseJsonObject(text, object)) << text.substr(0, 300);
    return object;
}

inline ZTL::ProductData entry(const std::string& identifier, const std::string& type,
                              const std::string& name, const std::string& buyUrl = "") {
    ZTL::ProductData data;
    data.SetValue(ZTL::kProductIdentifierKey, identifier);
    data.SetValue(ZTL::kProductVersionKey, "2023.1.0");
    data.SetValue(ZTL::kProductTypeKey, type);
    data.SetValue(ZTL::kProductDisplayNameKey, name);
    if (!buyUrl.empty()) {
        data.SetValue(ZTL::kProductBuyUrlKey, buyUrl);
    }
    return data;
}

inline std::vector<ZTL::ProductData> testMasterSet() {
    return {entry(kSuite, "0", "Alpha Suite", "https://shop.example/alpha"),
            entry(kTool, "1", "Alpha Tool"), entry(kKit, "3", "Beta Kit")};
}

// A strand that does not drain in this long is stuck: the test fails and says so instead of
// hanging until ctest kills it with no output.
constexpr std::chrono::seconds kStrandDrainTimeout{60};

// Whether every job submitted to the database strand so far has run within the bound.
inline ::testing::AssertionResult drainDatabaseStrand() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> drained = done->get_future();
    JobManager::getInstance().submitJob(makeLambdaJob([done] {
                                            done->set_value();
                                            return eJobSuccess;
                                        }),
                                        ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand, 0);
    if (drained.wait_for(kStrandDrainTimeout) != std::future_status::ready) {
        return ::testing::AssertionFailure() << "the database strand did not drain";
    }
    return ::testing::AssertionSuccess();
}

// The child of statusesOverSocketAsNobody, with the socket, the answer file, then resource and
// body pairs: posts each over the socket and writes the reply statuses into the answer file, one
// a line, -1 where no reply came back.
TARNBY_EXECED_CHILD(StatusesOfRequestsAsNobody) {
    std::ofstream answer(arguments.at(1));
    for (size_t i = 2; i + 1 < arguments.size(); i += 2) {
        const ServiceReply reply =
            SendServiceRequest(arguments.at(0), arguments[i], eServerRequestPost, arguments[i + 1]);
        answer << (reply.received ? reply.status : -1) << '\n';
    }
    return answer.flush() ? 0 : 1;
}

// The service with the products resources over a primed database of the test master set.
class ProductResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        primed = std::make_unique<PrimedProductDatabase>(testMasterSet());
        primed->database().useDatabaseStrand();
        harness = std::make_unique<ServiceHarness>(std::make_shared<ApiResourcesComposition>());
        ASSERT_TRUE(harness->start());
    }
    void TearDown() override {
        harness.reset();
        primed.reset();
    }

    TestDatabase& database() { return primed->database(); }

    PeerReply post(const std::string& part, const std::string& body, int64_t uid = ::getuid()) {
        return RequestThroughTree(*harness, uid, kProducts + part, eServerRequestPost, body);
    }
    PeerReply get(const std::string& path) {
        return RequestThroughTree(*harness, ::getuid(), path, eServerRequestGet);
    }

    // The reply statuses of requests (part, body) posted over the service socket by a process
    // that runs as nobody, so that the transport, not the test, names the peer; -1 where none
    // came back. One process sends them all: each is a start of the test executable. Needs root.
    std::vector<int> statusesOverSocketAsNobody(
        const std::vector<std::pair<std::string, std::string>>& requests) {
        std::vector<int> statuses(requests.size(), -1);
        ::chmod(TestRoot::path().c_str(), 0755);
        const std::string socketPath = harness->socketPath();
        ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
        // The child's answer comes back in a file handed over to nobody.
        std::string answer = TestRoot::path() + "/statuses-XXXXXX";
        const int fd = ::mkstemp(&answer[0]);
        if (fd < 0) {
            return statuses;
        }
        const bool handedOver = ::fchown(fd, kNobody, kNobody) == 0;
        ::close(fd);
        std::vector<std::string> arguments{socketPath, answer};
        for (const auto& request : requests) {
            arguments.push_back(kProducts + request.first);
            arguments.push_back(request.second);
        }
        if (handedOver && RunExecedChild("StatusesOfRequestsAsNobody", arguments,
                                         static_cast<int>(kNobody)) == 0) {
            std::ifstream in(answer);
            for (int& status : statuses) {
                int read = -1;
                if (!(in >> read)) {
                    break;
                }
                status = read;
            }
        }
        ::unlink(answer.c_str());
        return statuses;
    }

    std::unique_ptr<PrimedProductDatabase> primed;
    std::unique_ptr<ServiceHarness> harness;
};

}  // namespace test
}  // namespace ZT
