/*
 * Connects an API root to a recording page endpoint through a transport with a local fast lane, so
 * tests can talk to the root as a page would. The request helpers build a message and send it from
 * the page; what comes back is recorded by _page, and messages decodes those records afresh on
 * each call. Replies that depend on UI thread work appear only once that thread is served, through
 * pump, ask or waitForMessages.
 */
#include "testing/ApiRootHarness.h"

#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxTransport.h"
#include "testing/UIThreadPump.h"

namespace ZT {
namespace test {

namespace {

// Empty text gives a default element without parsing. Whatever the reader throws on malformed text
// goes on to the caller.
json::UnknownElement parseData(const std::string& data) {
    json::UnknownElement element;
    if (!data.empty()) {
        json::Reader::Read(element, data);
    }
    return element;
}

}  // namespace

ApiRootHarness::ApiRootHarness()
    : _transport(new SX_2_3::SxTransport()),
      _lane(new SX_2_3::SxFastLane(SX_2_3::SxFastLane::eFastLaneLocal)),
      _root(new SX_2_3::SxApiRoot(kRootId, kPageId)),
      _page(new RecordingEndpoint(kPageId)) {
    _transport->installFastLane(_lane);
    _transport->addEndPoint(_root);
    _transport->addEndPoint(_page);
}

ApiRootHarness::~ApiRootHarness() {
    // Both endpoints leave while the transport still exists.
    _transport->removeEndPoint(_page);
    destroyRoot();
    _transport.reset();
}

void ApiRootHarness::destroyRoot() {
    // A test may already have destroyed the root itself; the second call, from the destructor,
    // then does nothing.
    if (_root) {
        _transport->removeEndPoint(_root);
        _root.reset();
    }
}

bool ApiRootHarness::send(const std::string& text) {
    return _page->sendMessage(kRootId, text);
}

SX_2_3::SxApiMessage ApiRootHarness::makeRequest(const std::string& method,
                                                 const std::string& path,
                                                 const std::string& data,
                                                 const std::string& tag) {
    SX_2_3::SxApiMessage message(method);
    message.setPath(path);
    message.setDataElement(parseData(data));
    // Without a tag there is neither tag nor response path, which makes a message whose answer the
    // test does not collect.
    if (!tag.empty()) {
        message.setTag(tag);
        message.setResponsePath(kAnswerPath);
    }
    return message;
}

bool ApiRootHarness::request(const std::string& method, const std::string& path,
                             const std::string& data, const std::string& tag) {
    return send(makeRequest(method, path, data, tag).toJson());
}

// Sends a request and waits up to ten seconds for the answer with its tag; answer is left alone on
// failure.
bool ApiRootHarness::ask(const std::string& method, const std::string& path,
                         const std::string& data, PageMessage& answer) {
    // With three messages recorded so far the tag is "tag_ask_3".
    const std::string tag = "tag_ask_" + std::to_string(_page->count());
    // Counted before sending, because the answer may be recorded while request is still running.
    const size_t before = messagesTo(kAnswerPath).size();
    if (!request(method, path, data, tag)) {
        return false;
    }
    bool found = false;
    // The waiting itself serves the UI thread, so work queued there can run and produce the
    // answer.
    ServeUIThreadUntil(
        [&] {
            const std::vector<PageMessage> answers = messagesTo(kAnswerPath);
            for (size_t index = before; index < answers.size(); ++index) {
                if (answers[index].message.getTag() == tag) {
                    answer = answers[index];
                    found = true;
                }
            }
            return found;
        },
        std::chrono::seconds(10));
    return found;
}

bool ApiRootHarness::replyToRouter(const std::string& tag, const std::string& data) {
    // Built with an empty tag so that makeRequest does not set kAnswerPath; the caller's tag and a
    // different response path follow.
    SX_2_3::SxApiMessage reply = makeRequest("POST", "/sx_api/router", data, std::string());
    reply.setTag(tag);
    // The page's own reply path, which no page part serves.
    reply.setResponsePath("/sx_api/router/reply");
    return send(reply.toJson());
}

bool ApiRootHarness::notifyFromPage(const std::string& type, const std::string& data) {
    json::Object notification;
    notification["type"] = json::String(type);
    notification["data"] = parseData(data);
    SX_2_3::SxApiMessage message("POST");
    message.setPath("/sx_api/notifier");
    message.setDataElement(notification);
    return send(message.toJson());
}

bool ApiRootHarness::announceReady(const std::string& component) {
    json::Object data;
    data["component"] = json::String(component);
    SX_2_3::SxApiMessage message("POST");
    message.setPath("/sx_api/ready");
    message.setDataElement(data);
    return send(message.toJson());
}

// Decodes each recorded text in order and brings its payload to a string, whichever way it
// travelled. Texts that are not API messages are skipped, so the result can be shorter than the
// page's count.
std::vector<ApiRootHarness::PageMessage> ApiRootHarness::messages() {
    std::vector<PageMessage> out;
    for (const RecordingEndpoint::Received& received : _page->received()) {
        PageMessage item;
        if (!item.message.initWithJson(received.text)) {
            continue;
        }
        if (item.message.hasFastLaneData()) {
            // Left in the lane: the page takes a payload once, the test may look again.
            item.message.getStringFromFastLane(_lane, item.payload, false);
        } else if (const auto* text =
                       ZT::json_lookup::elementAs<json::String>(item.message.getData())) {
            item.payload = text->Value();  // an answer's body travels as a JSON string
        } else {
            // Other kinds of data are written back as JSON, so their spacing may differ from the
            // text that was sent.
            item.payload = json::Writer::ToString(item.message.getData());
        }
        out.push_back(item);
    }
    return out;
}

std::vector<ApiRootHarness::PageMessage> ApiRootHarness::messagesTo(const std::string& path) {
    std::vector<PageMessage> out;
    for (PageMessage& item : messages()) {
        if (item.message.getPath() == path) {
            out.push_back(item);
        }
    }
    return out;
}

void ApiRootHarness::clear() {
    // Payloads the page never took would stay in the lane.
    for (const RecordingEndpoint::Received& received : _page->received()) {
        SX_2_3::SxApiMessage message;
        std::string payload;
        if (message.initWithJson(received.text) && message.hasFastLaneData()) {
            // Here the payload is taken out of the lane, unlike in messages. This has to happen
            // before the records are cleared, since the recorded messages are what leads to the
            // payloads.
            message.getStringFromFastLane(_lane, payload, true);
        }
    }
    _page->clear();
}

size_t ApiRootHarness::pump() {
    return PumpUIThread();
}

bool ApiRootHarness::waitForMessages(size_t count, std::chrono::milliseconds limit) {
    // Compares the page's whole count, including messages recorded before this call, so a test
    // waiting for new ones must clear first or add the earlier count.
    return ServeUIThreadUntil([&] { return _page->count() >= count; }, limit);
}

}  // namespace test
}  // namespace ZT
