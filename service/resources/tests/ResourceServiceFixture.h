#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/Url.h"
#include "messaging/ServerRequest.h"
#include "service/host/ServiceComposition.h"
#include "service/host/TesselServer.h"
#include "service/resources/ApiResources.h"
#include "testing/RecordingWriter.h"
#include "testing/ServiceHarness.h"
#include "testing/TestDatabase.h"

namespace ZT {
namespace test {

// The service's tree with this library's resources, as the program composes it.
class ApiResourcesComposition : public ServiceComposition {
  public:
    RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                     TesselServer& server) override {
        return CreateApiResource(path, server);
    }
};

struct PeerReply {
    int status = -1;
    std::string body;
    std::string mimeType;
};

// Through the whole tree of the harness's server as a peer of that uid reaches it (a negative
// uid: a peer without credentials); waits for the single reply.
inline PeerReply RequestThroughTree(ServiceHarness& harness, int64_t uid, const std::string& path,
                                    _zt_server_request_methods action,
                                    const std::string& content = "") {
    RefPtr<ServerRequest> request(new ServerRequest(
        Url::CreateFromAbsoluteURL("ds://localhost" + path), action, content));
    if (uid >= 0) {
        request->setHeader("zt.peer.uid", std::to_string(uid));
        request->setHeader("zt.peer.pid", std::to_string(::getpid()));
    }
    auto* writer = new RecordingWriter();
    std::shared_ptr<RecordingWriter::Record> record = writer->record();
    request->setMessageWriter(RefPtr<MessageWriter>(writer));
    const int16_t returned = harness.server().handleClientRequest(request);
    request.reset();
    std::unique_lock<std::mutex> lock(record->mutex);
    EXPECT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return record->sent > 0; }))
        << path;
    PeerReply reply;
    reply.status = record->status != 0 ? record->status : returned;
    reply.body = record->body;
    reply.mimeType = record->mimeType;
    return reply;
}

// The real server object on its real socket under the test root, with the product database
// keyed by the test key and its jobs on the service's database strand.
class ResourceServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database.reset(new TestDatabase());
        database->configureSharedInstance();
        database->useDatabaseStrand();
        harness.reset(new ServiceHarness(std::make_shared<ApiResourcesComposition>()));
        ASSERT_TRUE(harness->start());
    }
    void TearDown() override {
        harness.reset();
        database.reset();
    }

    ServiceReply send(const std::string& resource, _zt_server_request_methods action,
                      const std::string& content = "{}") {
        return harness->send(resource, action, content);
    }

    // Through the whole tree as a peer of that uid reaches it (RequestThroughTree).
    PeerReply requestAs(int64_t uid, const std::string& path, _zt_server_request_methods action,
                        const std::string& content = "") {
        return RequestThroughTree(*harness, uid, path, action, content);
    }

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<ServiceHarness> harness;
};

}  // namespace test
}  // namespace ZT
