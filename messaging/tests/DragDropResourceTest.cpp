/*
 * Checks that a drag-and-drop resource answers each GET with the last paths set through its
 * delegate interface, going through a real request and a writer that records the reply.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Url.h"
#include "messaging/DragDropResource.h"
#include "messaging/ServerRequest.h"
#include "testing/RecordingWriter.h"

namespace {

std::string get(ZT::DragDropResource& resource) {
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
        ZT::Url::CreateFromAbsoluteURL("ds://localhost/dragdrop"), ZT::eServerRequestGet, ""));
    // The raw pointer is kept to read the recording once the handler has run, so the body is
    // copied out while the request is still in scope.
    auto* writer = new ZT::test::RecordingWriter();
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
    EXPECT_EQ(resource.handleGetRequest(request), 0);
    EXPECT_EQ(writer->record()->mimeType, "application/json");
    std::string body = writer->body();
    std::string compact;
    // Drops layout whitespace, also inside strings: "/a b" would come out as "/ab", so test paths
    // must have no spaces.
    for (const char c : body) {
        if (c != '\n' && c != '\t' && c != ' ') {
            compact += c;
        }
    }
    return compact;
}

TEST(DragDropResource, AnswersTheLastDragUntilTheNextOne) {
    ZT::DragDropResource resource;
    EXPECT_EQ(get(resource), R"({"filePaths":[]})");
    ZT::DragDropDelegate& delegate = resource;
    delegate.setLastDraggedPaths({"/b/second", "/a/first"});
    // The order is as set, not sorted.
    EXPECT_EQ(get(resource), R"({"filePaths":["/b/second","/a/first"]})");
    EXPECT_EQ(get(resource), R"({"filePaths":["/b/second","/a/first"]})");  // reading keeps them
    delegate.setLastDraggedPaths({"/c"});
    EXPECT_EQ(get(resource), R"({"filePaths":["/c"]})");
    EXPECT_STREQ(resource.getResourceName(), "dragdrop");
}

}  // namespace
