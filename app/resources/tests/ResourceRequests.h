#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/Url.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "testing/CompactJson.h"
#include "testing/RecordingWriter.h"

namespace ZT {
namespace test {

// What the page got for one request: the status the tree returned at once, then what the
// writer received by the time the reply went out (or the wait ran out).
struct PageReply {
    int16_t returned = 0;
    bool sent = false;
    EServerError status = 0;
    std::string body;  // on one line
    std::string raw;   // as written
    std::string mimeType;
};

// Sends a request through a parent node, as the API root would, to `path` ("/products",
// "/auth/logout?x=1") and waits for the reply when the tree said it would answer itself.
inline PageReply askResource(const RefPtr<ServerResourceHandlerBase>& resource,
                             _zt_server_request_methods action, const std::string& path,
                             const std::string& content = "",
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    RefPtr<ServerResourceHandlerBase> parent(new BasicServerHandlerPart("root"));
    parent->addHandler(resource);
    PageReply reply;
    std::shared_ptr<RecordingWriter::Record> record;
    {
        RefPtr<ServerRequest> request(
            new ServerRequest(Url("sxtp://localhost" + path), action, content));
        RefPtr<RecordingWriter> writer(new RecordingWriter());
        record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        reply.returned = parent->handleRequest(request);
    }
    // The request's last holder (the job, or this scope) sends the reply when it lets go.
    reply.sent = RecordingWriter::waitSent(record, limit);
    std::lock_guard<std::mutex> lock(record->mutex);
    reply.status = record->status;
    reply.raw = record->body;
    reply.body = CompactJson(record->body);
    reply.mimeType = record->mimeType;
    return reply;
}

}  // namespace test
}  // namespace ZT
