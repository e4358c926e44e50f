#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "sorrel/api/SxApiMessage.h"
#include "testing/RecordingEndpoint.h"

namespace SX_2_3 {
class SxApiRoot;
class SxFastLane;
class SxTransport;
}  // namespace SX_2_3

namespace ZT {
namespace test {

// One view's bridge API without a web view: a transport with its local fast lane, the API root
// "test_local" speaking to the remote "test", and a RecordingEndpoint as the page under "test".
// The test plays the page: it sends requests, router replies, notifications and "ready", and
// reads every message the root sent. The test's thread is the UI thread: what is sent from it is
// handled before the call returns; work that other threads post waits for pump().
class ApiRootHarness {
  public:
    static constexpr const char* kRootId = "test_local";
    static constexpr const char* kPageId = "test";
    // Where the page's requests want their answers.
    static constexpr const char* kAnswerPath = "/page/answers";

    // A message the page received, with its payload: the lane's text when it travelled there,
    // the text of a string (an answer's body), else the JSON text of its data.
    struct PageMessage {
        SX_2_3::SxApiMessage message;
        std::string payload;
    };

    ApiRootHarness();
    ~ApiRootHarness();
    ApiRootHarness(const ApiRootHarness&) = delete;
    ApiRootHarness& operator=(const ApiRootHarness&) = delete;

    SX_2_3::SxApiRoot& root() { return *_root; }
    RefPtr<SX_2_3::SxApiRoot> rootHandle() { return _root; }
    RecordingEndpoint& page() { return *_page; }
    SX_2_3::SxTransport& transport() { return *_transport; }
    // Takes the root off the transport and lets it go (a closed view).
    void destroyRoot();

    // Sends a message text from the page to the root; false when nobody took it.
    bool send(const std::string& text);
    // A request of the page with consumer "sx_api", the answer path and the tag (none when the
    // tag is empty); data is JSON text ("" for none).
    static SX_2_3::SxApiMessage makeRequest(const std::string& method, const std::string& path,
                                            const std::string& data,
                                            const std::string& tag = "tag_page");
    bool request(const std::string& method, const std::string& path, const std::string& data,
                 const std::string& tag = "tag_page");
    // Sends a request and returns the first answer with its tag; false when none came.
    bool ask(const std::string& method, const std::string& path, const std::string& data,
             PageMessage& answer);
    // What the page library sends: a reply to a router request, a notification, "ready".
    bool replyToRouter(const std::string& tag, const std::string& data);
    bool notifyFromPage(const std::string& type, const std::string& data);
    bool announceReady(const std::string& component);

    // Every message the page received so far, in order.
    std::vector<PageMessage> messages();
    // Those sent to one path (answers: to kAnswerPath).
    std::vector<PageMessage> messagesTo(const std::string& path);
    // Forgets the page's messages and takes their payloads out of the lane.
    void clear();
    // Serves the UI thread once; how many jobs ran.
    size_t pump();
    // Serves the UI thread until the page got that many messages.
    bool waitForMessages(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    RefPtr<SX_2_3::SxTransport> _transport;
    RefPtr<SX_2_3::SxFastLane> _lane;
    RefPtr<SX_2_3::SxApiRoot> _root;
    RefPtr<RecordingEndpoint> _page;
};

}  // namespace test
}  // namespace ZT
