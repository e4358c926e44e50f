/*
 * Checks the API message and request types without a view or a renderer. Messages are written to
 * JSON text, read back with initWithJson and compared field by field, above all for what a second
 * read keeps or clears and for input that is skipped or refused. Payloads kept outside the message
 * are tested with a lane made in the test, where the message's entry leads to the stored text.
 * Requests are turned into messages, and their tags are compared across instances.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRequest.h"

using SX_2_3::SxApiMessage;
using SX_2_3::SxApiRequest;
using SX_2_3::SxFastLane;

namespace {

// The result of the read is not looked at, so this suits text that a test has just written and
// knows to be an object.
json::Object parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

// Drops the writer's line breaks and tabs but keeps its spaces, which is why expected objects read
// {"answer" : 42} with blanks around the colon.
std::string compact(const json::UnknownElement& element) {
    std::string text = json::Writer::ToString(element);
    std::string out;
    for (char c : text) {
        if (c != '\n' && c != '\t') {
            out += c;
        }
    }
    return out;
}

// Fills in a member whatever it then returns, so a test can tell whether the message goes by the
// returned flag or by the object's content.
class Payload : public Serializable {
  public:
    explicit Payload(bool ok) : _ok(ok) {}
    bool populateJsonObject(json::Object& object) const override {
        object["answer"] = json::Number(42);
        return _ok;
    }

  private:
    bool _ok;
};

}  // namespace

TEST(ApiMessage, ANewMessageWritesItsDefaultsInOrder) {
    const json::Object object = parse(SxApiMessage().toJson());
    std::string layout;
    // Members are joined in the order in which they are met, so the comparison pins the order of
    // the written text as well as the values.
    for (const auto& member : object) {
        layout += member.name + "=" + compact(member.element) + ";";
    }
    EXPECT_EQ(layout,
              "path=\"\";method=\"POST\";data=null;errorCode=0;responsePath=\"\";"
              "consumer=\"sx_api\";tag=\"\";mimeType=\"\";mwId=-1;");
    EXPECT_EQ(parse(SxApiMessage("DELETE").toJson())["method"], json::UnknownElement(json::String("DELETE")));
}

TEST(ApiMessage, FastLaneEntryIsWrittenLastAndReadBack) {
    SxApiMessage message;
    SxFastLane::Entry entry;
    entry.ownerId = "fl-local";
    entry.entryId = 7;
    entry.written = entry.complete = true;
    message.setFastLaneData(entry);
    const std::string text = message.toJson();
    const json::Object object = parse(text);
    EXPECT_EQ((--object.end())->name, "fastLane");

    SxApiMessage back;
    ASSERT_TRUE(back.initWithJson(text));
    EXPECT_TRUE(back.hasFastLaneData());
    EXPECT_EQ(back.getFastLaneData().entryId, 7);
    // A message read from text without this key has an empty consumer, so the value here shows
    // that the default was written out and read back.
    EXPECT_EQ(back.getConsumer(), "sx_api");
}

// A message that had a lane entry, read again: the entry goes with the old content, and one that
// is rejected leaves none behind. Without an entry the message reads as a default one.
TEST(ApiMessage, ReadingAgainLeavesOnlyTheEntryOfTheNewText) {
    const struct Case {
        const char* json;
        bool accepted;
        bool withEntry;
        int64_t entryId;
    } cases[] = {
        {R"({"path":"/a"})", true, false, 0},
        {R"({"fastLane":{"ownerId":"fl-local","entryId":3,"written":true,"complete":true}})",
         true, true, 3},
        {R"({"fastLane":{"ownerId":"fl-local","entryId":4,"written":"yes","complete":true}})",
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Each message begins with entry 9 of another owner and another type, so anything left
        // over from it would show in the checks below.
        SxApiMessage message;
        SxFastLane::Entry old;
        old.ownerId = "fl-client";
        old.entryId = 9;
        old.mimeType = "text/plain";
        message.setFastLaneData(old);
        EXPECT_EQ(message.initWithJson(c.json), c.accepted);
        EXPECT_EQ(message.hasFastLaneData(), c.withEntry);
        const SxFastLane::Entry& entry = message.getFastLaneData();
        EXPECT_EQ(entry.entryId, c.entryId);
        EXPECT_EQ(entry.ownerId, c.withEntry ? "fl-local" : "");
        // None of the texts names a type, so it has to return to the default even though the old
        // entry said text/plain. Without an entry the getter still answers, with id 0 and an empty
        // owner.
        EXPECT_EQ(entry.mimeType, SxFastLane::kDefaultMimeType);
    }
    EXPECT_EQ(SxApiMessage().getFastLaneData().mimeType, SxFastLane::kDefaultMimeType);
}

TEST(ApiMessage, ReadingSkipsWrongKindsAndNumbersThatDoNotFit) {
    // Members of the wrong kind are skipped and fractions are cut toward zero: 404.9 gives 404 and
    // -404.9 gives -404. Numbers beyond 32 bits, such as 1e20, leave the default, while 2147483647
    // just fits. A lane entry is stricter: an id of 1.5 or 2 to the power of 64 makes the whole
    // text refused, as does a fastLane that is no object.
    struct Case {
        const char* json;
        bool accepted;
        const char* path;
        const char* consumer;
        int32_t errorCode;
        int32_t writerId;
        const char* data;
    } cases[] = {
        {R"({"path":"/a","method":"GET"})", true, "/a", "", 0, -1, "null"},
        {R"({"path":"/a","errorCode":404.9})", true, "/a", "", 404, -1, "null"},
        {R"({"path":"/a","errorCode":-404.9})", true, "/a", "", -404, -1, "null"},
        {R"({"path":17,"consumer":"sx_api"})", true, "", "sx_api", 0, -1, "null"},
        {R"({"errorCode":1e20,"mwId":-1e12})", true, "", "", 0, -1, "null"},
        {R"({"errorCode":"500","mwId":true})", true, "", "", 0, -1, "null"},
        {R"({"mwId":2147483647,"data":[1,"x"]})", true, "", "", 0, 2147483647, "[1,\"x\"]"},
        {R"({"mwId":12.7,"data":"text"})", true, "", "", 0, 12, "\"text\""},
        {R"({"fastLane":{"ownerId":"fl-local","entryId":1,"written":true,"complete":true}})",
         true, "", "", 0, -1, "null"},
        {R"({"path":"/a","fastLane":{"ownerId":"fl-local","entryId":1.5,"written":true,"complete":true}})",
         false, "", "", 0, -1, "null"},
        {R"({"fastLane":{"ownerId":"fl-local","entryId":18446744073709551616,"written":true,"complete":true}})",
         false, "", "", 0, -1, "null"},
        {R"({"fastLane":"fl-local"})", false, "", "", 0, -1, "null"},
        {R"([1,2])", false, "", "", 0, -1, "null"},
        {"", false, "", "", 0, -1, "null"},
        {"{\"path\":", false, "", "", 0, -1, "null"},
    };
    for (const auto& c : cases) {
        SxApiMessage message;
        EXPECT_EQ(message.initWithJson(c.json), c.accepted) << c.json;
        // After a refusal only the return value counts here; the remaining columns of those rows
        // are not compared.
        if (!c.accepted) {
            continue;
        }
        EXPECT_EQ(message.getPath(), c.path) << c.json;
        EXPECT_EQ(message.getConsumer(), c.consumer) << c.json;
        EXPECT_EQ(message.getTag(), "") << c.json;
        EXPECT_EQ(message.getErrorCode(), c.errorCode) << c.json;
        EXPECT_EQ(message.getMessageWriterId(), c.writerId) << c.json;
        EXPECT_EQ(compact(message.getData()), c.data) << c.json;
    }
}

TEST(ApiMessage, KeysThatAreAbsentKeepTheWriterIdAndMimeType) {
    SxApiMessage message;
    message.setMessageWriterId(9);
    message.setMimeType("text/html");
    message.setErrorCode(3);
    ASSERT_TRUE(message.initWithJson(R"({"method":"PUT"})"));
    // Reading treats absent keys in two ways: the writer id and the type keep what the message
    // had, while the error code falls back to 0.
    EXPECT_EQ(message.getMessageWriterId(), 9);
    EXPECT_EQ(message.getMimeType(), "text/html");
    EXPECT_EQ(message.getErrorCode(), 0);
    EXPECT_EQ(message.getMethod(), "PUT");
}

TEST(ApiMessage, DataFromASerializableMarksJson) {
    SxApiMessage message;
    message.setData(Payload(false));
    // A payload that reports failure leaves no trace, neither the member it had already filled in
    // nor the JSON type.
    EXPECT_EQ(compact(message.getData()), "null");
    EXPECT_EQ(message.getMimeType(), "");
    message.setData(Payload(true));
    EXPECT_EQ(compact(message.getData()), "{\"answer\" : 42}");
    EXPECT_EQ(message.getMimeType(), "application/json");
}

TEST(ApiMessage, PayloadComesOutOfTheLaneOnce) {
    RefPtr<SxFastLane> lane(new SxFastLane(SxFastLane::eFastLaneLocal));
    SxApiMessage message;
    // Starts with old text to show that a failed read empties the output and does not leave it as
    // it was.
    std::string out = "stale";
    EXPECT_FALSE(message.getStringFromFastLane(lane, out, true));
    EXPECT_EQ(out, "");

    SxFastLane::Entry entry;
    ASSERT_TRUE(lane->storeString("payload", entry, "text/plain"));
    message.setFastLaneData(entry);
    // A null lane is a plain failure, even though the message does have an entry.
    EXPECT_FALSE(message.getStringFromFastLane(RefPtr<SxFastLane>(), out, true));
    // With false the entry stays in the lane and can be read again; with true it is taken out, so
    // the read after that one fails.
    EXPECT_TRUE(message.getStringFromFastLane(lane, out, false));
    EXPECT_EQ(out, "payload");
    EXPECT_TRUE(message.getStringFromFastLane(lane, out, true));
    EXPECT_FALSE(message.getStringFromFastLane(lane, out, true));
    EXPECT_EQ(out, "");
}

TEST(ApiRequest, ConvertsToAMessageForTheRoot) {
    struct Case {
        ZT::_zt_server_request_methods action;
        const char* content;
        const char* method;
        const char* data;
    } cases[] = {
        {ZT::eServerRequestGet, "", "GET", "null"},
        {ZT::eServerRequestPost, "not json", "POST", "\"not json\""},
        {ZT::eServerRequestUpdate, R"({"a":1})", "PUT", "{\"a\" : 1}"},
        {ZT::eServerRequestDelete, "[true]", "DELETE", "[true]"},
        {static_cast<ZT::_zt_server_request_methods>(9), "7", "GET", "7"},
    };
    // An update becomes PUT, and an action outside the known ones falls back to GET. Content that
    // parses as JSON is carried as that value, other text as a JSON string, and empty content as
    // null.
    for (const auto& c : cases) {
        RefPtr<SxApiRequest> request(
            new SxApiRequest(c.action, "view_local", "", SxApiRequest::eApiRequest));
        request->setUrl(ZT::Url::CreateFromAbsoluteURL("sxtp://localhost/sx_api/router?x=1&y=2"));
        request->setContent(c.content);
        RefPtr<SxApiMessage> message = request->toSxApiMessage();
        ASSERT_FALSE(message.isNull());
        EXPECT_EQ(message->getMethod(), c.method);
        EXPECT_EQ(compact(message->getData()), c.data) << c.content;
        // Scheme and host are dropped, but the query stays part of the path.
        EXPECT_EQ(message->getPath(), "/sx_api/router?x=1&y=2");
        EXPECT_EQ(message->getResponsePath(), "/sx_rq");
        EXPECT_EQ(message->getConsumer(), "sx_api");
        EXPECT_EQ(message->getMessageWriterId(), -1);
        EXPECT_EQ(message->getTag(), request->getTag());
    }
    SxApiRequest overridden(ZT::eServerRequestGet, "t", "/sx_api/x", SxApiRequest::eContentRequest);
    overridden.setUrl(ZT::Url::CreateFromAbsoluteURL("sxtp://localhost/other"));
    // A path given to the constructor wins over that of the address set later.
    EXPECT_EQ(overridden.getRequestPath(), "/sx_api/x");
    EXPECT_EQ(overridden.getRequestType(), SxApiRequest::eContentRequest);
}

TEST(ApiRequest, TagsCountAcrossRequestsAndStayFixed) {
    SxApiRequest first(ZT::eServerRequestGet, "t", "", SxApiRequest::eApiRequest);
    SxApiRequest second(ZT::eServerRequestGet, "t", "", SxApiRequest::eApiRequest);
    const std::string a = first.getTag();
    const std::string b = second.getTag();
    ASSERT_EQ(a.rfind("tag_", 0), 0u);
    // Only the distance between the two numbers is checked, because other requests in the same
    // process may have taken tags before. With tag_7 first, the second has to be tag_8.
    EXPECT_EQ(std::stoull(b.substr(4)), std::stoull(a.substr(4)) + 1);
    EXPECT_EQ(first.getTag(), a);
}

namespace {

// Data nested `levels` containers deep, alternating arrays and objects (read from its text:
// building it element by element copies every level again).
json::UnknownElement nested(unsigned levels) {
    // Three levels give [{"k":["leaf"]}]: even positions open an array and odd ones an object.
    std::string text;
    for (unsigned i = 0; i < levels; ++i) {
        text += i % 2 == 0 ? "[" : "{\"k\":";
    }
    text += "\"leaf\"";
    // Closes from the innermost level outward. The counter is tested before it is lowered, so the
    // body sees levels - 1 down to 0 and the unsigned value never wraps inside it; for 0 levels
    // the body does not run.
    for (unsigned i = levels; i-- > 0;) {
        text += i % 2 == 0 ? "]" : "}";
    }
    json::UnknownElement element;
    json::Reader::Read(element, text);
    return element;
}

}  // namespace

// The text written from the fields is the object model's, byte for byte, and a message said to
// read back whole without a payload does exactly that.
TEST(ApiMessage, WrittenTextIsTheObjectModelsAndReadsBackAsItsFormSays) {
    SxFastLane::Entry entry;
    entry.ownerId = "fl-local";
    entry.entryId = 7;
    entry.written = entry.complete = true;
    entry.mimeType = "text/plain";
    json::Object object;
    // Quotes, a backslash, a control character and bytes beyond ASCII each put the two writers'
    // escaping to the test.
    object["name"] = json::String("a \"quoted\" \\ name\x01\xE2\x80\xA8");
    object["n"] = json::Number(-1.5e300);
    object["list"] = json::Array();
    json::Array mixed;
    mixed.Insert(json::Number(3));
    mixed.Insert(json::Boolean(true));
    mixed.Insert(json::Null());
    mixed.Insert(json::Object());
    // The text case gives its length of 13 because it holds a zero byte that would otherwise end
    // it. The message's own object adds a level to its data, so 511 levels make 512 in all and can
    // be read, while 512 make 513 and are refused. A message with a lane entry reads well but is
    // not whole, since its payload lies elsewhere.
    struct Case {
        const char* name;
        json::UnknownElement data;
        bool withEntry;
        bool reads;
        bool whole;
    } cases[] = {
        {"text", json::String(std::string("t\0'</script>\xFF", 13)), false, true, true},
        {"number", json::Number(0.1), false, true, true},
        {"boolean", json::Boolean(false), false, true, true},
        {"null", json::Null(), false, true, true},
        {"object", object, false, true, true},
        {"array", mixed, false, true, true},
        {"deepest readable", nested(511), false, true, true},
        {"too deep", nested(512), false, false, false},
        {"lane entry", json::Null(), true, true, false},
    };
    for (const auto& c : cases) {
        SxApiMessage message("PUT");
        message.setPath("/sx_api/x");
        // The quotes here and the line break in the tag make the plain text fields need care in
        // writing too, not just the data.
        message.setResponsePath("/page/'answers'");
        message.setTag("tag\n7");
        message.setMimeType("application/json");
        message.setErrorCode(404);
        message.setMessageWriterId(12);
        message.setDataElement(c.data);
        if (c.withEntry) {
            message.setFastLaneData(entry);
        }
        EXPECT_EQ(message.writeJson(), message.toJson()) << c.name;
        EXPECT_EQ(message.textForm() == SX_2_3::SxTextForm::eWholeMessageWithoutPayload, c.whole)
            << c.name;
        SxApiMessage read;
        EXPECT_EQ(read.initWithJson(message.writeJson()), c.reads) << c.name;
        EXPECT_EQ(read.hasFastLaneData(), c.withEntry) << c.name;
    }
    SxApiMessage infinite;
    // The product exceeds the range of a double and becomes infinity, for which JSON has no
    // number, so writing throws instead of producing text that cannot be read.
    infinite.setDataElement(json::Number(1e308 * 10));
    EXPECT_THROW(infinite.writeJson(), std::runtime_error);
}
