/*
 * Covers how a request is read and how one is made from JSON text. The first half walks the cursor
 * over decoded path components, turns a component into a typed selector that is told apart through
 * a visitor, finds the bearer token and checks ownership of attached resources. The second half
 * feeds envelopes to the parser and compares the resulting URL, action and content, or expects
 * refusal. Refusal covers the whole envelope: a repeated name, an unrepresentable number or
 * excessive nesting anywhere in the text is enough.
 */
#include "messaging/ServerRequest.h"

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "foundation/json/JsonParse.h"
#include "messaging/DSServerRequest.h"
#include "messaging/ResourceSelector.h"

using ZT::ServerRequest;
using ZT::Url;

namespace {

RefPtr<ServerRequest> requestFor(const std::string& path) {
    return RefPtr<ServerRequest>(
        new ServerRequest(Url("ds://localhost" + path), ZT::eServerRequestGet, ""));
}

// Records which kind of selector visited, and what it carried.
struct Recorder : ZT::ResourceSelectorVisitor {
    // A default selector sets only the kind; ids and uuid stay empty unless the matching visit
    // fills them.
    std::string kind;
    std::vector<int64_t> ids;
    std::string uuid;
    void visitDefault(ZT::ResourceByDefaultSelector*, void*) override { kind = "default"; }
    void visitId(ZT::ResourceByIdSelector* s, void*) override {
        kind = "id";
        ids = {s->getId()};
    }
    void visitIdList(ZT::ResourceByIdSelectorList* s, void*) override {
        kind = "list";
        ids = *s->getIds();
    }
    void visitUUID(ZT::ResourceByUUIDSelector* s, void*) override {
        kind = "uuid";
        uuid = s->getUUID();
    }
};

// The field advances tells whether reading the selector consumes the component or leaves it for
// the next reader.
struct SelectorCase {
    const char* component;
    const char* kind;
    std::vector<int64_t> ids;
    bool advances;
};

class Selectors : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(Selectors, ReadTheComponent) {
    const SelectorCase& c = GetParam();
    // The trailing "next" makes the cursor's position visible: whichever component is read after
    // the selector shows whether the cursor moved.
    RefPtr<ServerRequest> request = requestFor(std::string("/") + c.component + "/next");
    auto selector = request->atResourceSelector();
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->getRequest(), request.get());
    Recorder recorder;
    selector->visit(&recorder, nullptr);
    EXPECT_EQ(recorder.kind, c.kind);
    // Rows that expect no ids skip this comparison; their kind alone is checked.
    if (!c.ids.empty()) {
        EXPECT_EQ(recorder.ids, c.ids);
    }
    if (recorder.kind == "uuid") {
        // The UUID is kept as written, with its braces and letter case, so callers comparing two
        // of them must normalise them first.
        EXPECT_EQ(recorder.uuid, c.component);
    }
    std::string component;
    ASSERT_TRUE(request->atPathComponent(component));
    // After "12" the cursor is at "next". After "products" it is still at "products", so a handler
    // can go on to read that component as a plain name.
    EXPECT_EQ(component, c.advances ? "next" : c.component);
}

// Empty parts between two numbers are skipped, so "12+13++14" gives three ids. A sign makes "-5" a
// non-number. A single number too big for 64 bits falls back to the default selector, unlike the
// same number inside a list, which throws. The last two rows are a UUID one digit short and one
// with an underscore for a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Table, Selectors,
    ::testing::Values(SelectorCase{"12", "id", {12}, true}, SelectorCase{"0", "id", {0}, true},
                      SelectorCase{"12+13++14", "list", {12, 13, 14}, true},
                      SelectorCase{"-5", "default", {}, false},
                      SelectorCase{"products", "default", {}, false},
                      SelectorCase{"+", "default", {}, false},
                      SelectorCase{"99999999999999999999", "default", {}, false},
                      SelectorCase{"123e4567-e89b-12d3-a456-426614174000", "uuid", {}, true},
                      SelectorCase{"{123E4567-E89B-12D3-A456-426614174000}", "uuid", {}, true},
                      SelectorCase{"123e4567-e89b-12d3-a456-42661417400", "default", {}, false},
                      SelectorCase{"123e4567-e89b-12d3-a456_426614174000", "default", {}, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ServerRequest, SelectorListWithAnEmptyPartThrowsConversionError) {
    // A plus at either end leaves an empty part that can't be converted, and the third text has a
    // part that overflows. Callers reading selectors from outside input must expect this
    // exception.
    for (const char* component : {"+12", "12+", "1+99999999999999999999"}) {
        RefPtr<ServerRequest> request = requestFor(std::string("/") + component);
        EXPECT_THROW(request->atResourceSelector(), boost::bad_lexical_cast) << component;
    }
}

TEST(ServerRequest, SelectorAtTheEndIsDefault) {
    RefPtr<ServerRequest> request = requestFor("/");
    Recorder recorder;
    // A selector object comes back even when there is nothing to read, so it can be visited
    // without a null check.
    request->atResourceSelector()->visit(&recorder, nullptr);
    EXPECT_EQ(recorder.kind, "default");
}

TEST(ServerRequest, UuidValidation) {
    EXPECT_FALSE(ZT::ResourceByUUIDSelector::isValidUUID(""));
    EXPECT_FALSE(ZT::ResourceByUUIDSelector::isValidUUID("{}"));
    // A closing brace is accepted without an opening one. The text below has a thirteenth digit in
    // its last group instead, and that is refused.
    EXPECT_TRUE(ZT::ResourceByUUIDSelector::isValidUUID("00000000-0000-0000-0000-000000000000}"));
    EXPECT_FALSE(ZT::ResourceByUUIDSelector::isValidUUID("00000000-0000-0000-0000-0000000000000"));
}

TEST(ServerRequest, CursorWalksDecodedComponents) {
    RefPtr<ServerRequest> request = requestFor("/a%20b//index.html?x=1");
    // Components are percent-decoded, the double slash yields an empty component, and the query is
    // left out.
    EXPECT_EQ(request->getPathComponents(), (std::vector<std::string>{"a b", "", "index.html"}));
    std::string out;
    // The refused read leaves the cursor where it was: the next call still gets "a b".
    EXPECT_FALSE(request->atNamedResourceIdentifier(out));
    ASSERT_TRUE(request->atPathComponent(out));
    EXPECT_EQ(out, "a b");
    // Steps over the empty component between the two slashes, which would otherwise be the next
    // thing read.
    request->advanceToNextComponent();
    ASSERT_TRUE(request->atNamedResourceIdentifier(out));
    EXPECT_EQ(out, "index.html");
    EXPECT_TRUE(request->atEndpoint());
    // Advancing at the end is harmless; the cursor stays at the end and reads keep failing.
    request->advanceToNextComponent();
    EXPECT_TRUE(request->atEndpoint());
    EXPECT_FALSE(request->atPathComponent(out));

    // A new URL replaces the components and puts the cursor back at the start, even though the old
    // path was used up.
    request->setUrl(Url("ds://localhost/products/list"));
    ASSERT_TRUE(request->atPathComponent(out));
    EXPECT_EQ(out, "products");
}

TEST(ServerRequest, BearerTokenFromHeaderOrQuery) {
    RefPtr<ServerRequest> request = requestFor("/p?accessToken=q%20t");
    // The query value is percent-decoded. It serves as the fallback, so the header set next takes
    // precedence over it.
    EXPECT_EQ(request->getAuthBearerToken(), "q t");
    request->setHeader("Authorization", "Bearer abc.def");
    EXPECT_EQ(request->getAuthBearerToken(), "abc.def");
    request->setHeader("Authorization", "Basic xyz");
    EXPECT_EQ(request->getAuthBearerToken(), "q t");
    // The bearer scheme counts only at the start of the header. Here it comes second, so the token
    // is taken from the query again.
    request->setHeader("Authorization", "Basic xyz, Bearer abc");
    EXPECT_EQ(request->getAuthBearerToken(), "q t");
    EXPECT_EQ(requestFor("/p")->getAuthBearerToken(), "");
}

TEST(ServerRequest, OwnsItsResources) {
    // Static because a local class cannot use the automatic variables of the function around it.
    static int destroyed = 0;
    struct Holder : ZT::ServerResourceHolder {
        ~Holder() override { ++destroyed; }
    };
    {
        RefPtr<ServerRequest> request = requestFor("/p");
        auto* first = new Holder();
        // The request takes ownership, and getResource hands back a borrowed pointer.
        request->addResource("r", first);
        EXPECT_EQ(request->getResource("r"), first);
        // Adding under a name in use destroys the earlier holder at once, so first dangles from
        // here on. The second holder dies with the request, which brings the count to 2.
        request->addResource("r", new Holder());
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(request->hasResource("r"));
        EXPECT_EQ(request->getResource("absent"), nullptr);
    }
    EXPECT_EQ(destroyed, 2);
}

}  // namespace

namespace {

// What a domain-socket request is made of: the URL, action and content that handlers read.
// The content is the envelope's "content" in the Cajun text layout, byte for byte.
struct EnvelopeCase {
    // When made is false the loops skip url, action and content, so those rows leave them blank.
    const char* text;
    bool made;
    const char* url;
    int action;
    const char* content;
};

}  // namespace

TEST(DSServerRequest, EnvelopeBecomesUrlActionAndContent) {
    // Content is parsed and written out again with tabs, keeping the order of its members. Numbers
    // pass through a double, so 9007199254740993 becomes 9007199254740992. An absent "content"
    // gives empty text, but an empty object gives "{}". The action defaults to 1 when missing, of
    // the wrong type or out of range (1e12), and 2.5 is cut to 2. A missing "resource" leaves the
    // base URL alone.
    const EnvelopeCase cases[] = {
        {"{\"actionType\":3,\"content\":{\"a\":[1.5,-2,1e300,true,null],\"b\":{\"c\":\"x\\/y\\n\\u0001\\\"\"},"
         "\"big\":9007199254740993,\"e\":{},\"f\":[]},\"resource\":\"\\/tessel\\/v1\\/products\\/list\"}",
         true, "ds://localhost/tessel/v1/products/list", 3,
         "{\n\t\"a\" : [\n\t\t1.5,\n\t\t-2,\n\t\t1.0000000000000000525e+300,\n\t\ttrue,\n\t\tnull\n\t],"
         "\n\t\"b\" : {\n\t\t\"c\" : \"x/y\\n\\u0001\\\"\"\n\t},\n\t\"big\" : 9007199254740992,"
         "\n\t\"e\" : {},\n\t\"f\" : []\n}"},
        {"{\"resource\":\"/r\",\"content\":{}}", true, "ds://localhost/r", 1, "{}"},
        {"{\"resource\":\"/r\"}", true, "ds://localhost/r", 1, ""},
        {"{\"resource\":\"/r\",\"actionType\":2.5,\"content\":{\"k\":\"v\"}}", true,
         "ds://localhost/r", 2, "{\n\t\"k\" : \"v\"\n}"},
        {"{\"resource\":\"/r\",\"actionType\":1e12}", true, "ds://localhost/r", 1, ""},
        {"{\"actionType\":0}", true, "ds://localhost", 0, ""},
        {"{\"resource\":\"/r\",\"content\":[1]}", false, "", 0, ""},
        {"{\"resource\":\"/r\",\"content\":\"text\"}", false, "", 0, ""},
        {"[]", false, "", 0, ""},
        {"{\"resource\":\"/r\",", false, "", 0, ""},
        {"{\"resource\":\"/r\"} {}", false, "", 0, ""},
        {"\"text\"", false, "", 0, ""},
        // A name given twice, in any object of the text, refuses the whole envelope.
        {"{\"resource\":\"/a\",\"resource\":\"/b\"}", false, "", 0, ""},
        {"{\"content\":{\"a\":{\"x\":1,\"y\":2,\"x\":3}}}", false, "", 0, ""},
        {"{\"content\":{\"a\":[{\"x\":1},{\"x\":1,\"x\":1}]}}", false, "", 0, ""},
        {"{\"other\":{\"x\":1,\"x\":1},\"content\":{}}", false, "", 0, ""},
        {"{\"content\":{\"a\":1},\"content\":{\"b\":2}}", false, "", 0, ""},
        {"{\"content\":{\"a\":1},\"content\":[2]}", false, "", 0, ""},
        {"{\"content\":\"a\",\"content\":{\"b\":2}}", false, "", 0, ""},
        {"{\"content\":{\"a\":{\"x\":1},\"b\":{\"x\":2},\"x\":[{\"x\":3}]}}", true,
         "ds://localhost", 1,
         "{\n\t\"a\" : {\n\t\t\"x\" : 1\n\t},\n\t\"b\" : {\n\t\t\"x\" : 2\n\t},\n\t\"x\" : [\n\t\t{\n\t\t\t\"x\" : 3\n\t\t}\n\t]\n}"},
        // Members that are not read may hold anything; the read ones only count with their kind.
        {"{\"resource\":{\"r\":1},\"actionType\":\"3\",\"x\":[1,{}],\"content\":{\"s\":\"\"}}", true,
         "ds://localhost", 1, "{\n\t\"s\" : \"\"\n}"},
        {"{\"actionType\":1e400,\"resource\":\"/r\"}", false, "", 0, ""},
        {"{\"content\":{\"n\":1e400}}", false, "", 0, ""},
        {"{\"content\":{\"n\":-0,\"m\":123456789012345678901234567890}}", true, "ds://localhost", 1,
         "{\n\t\"n\" : 0,\n\t\"m\" : 1.2345678901234567788e+29\n}"},
        {"{\"content\":null}", false, "", 0, ""},
        // Whole numbers at the edges of each kind the parser hands over.
        {"{\"content\":{\"a\":-2147483648,\"b\":2147483647,\"c\":4294967295,\"d\":4294967296,"
         "\"e\":-2147483649,\"f\":-9007199254740992,\"g\":10,\"h\":-1}}",
         true, "ds://localhost", 1,
         "{\n\t\"a\" : -2147483648,\n\t\"b\" : 2147483647,\n\t\"c\" : 4294967295,\n\t\"d\" : "
         "4294967296,\n\t\"e\" : -2147483649,\n\t\"f\" : -9007199254740992,\n\t\"g\" : 10,\n\t\"h\" : "
         "-1\n}"},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const RefPtr<ZT::DSServerRequest> request =
            ZT::DSServerRequest::CreateFromMsg(c.text, "ds://localhost");
        // A refused envelope is an empty handle. This has to be an assertion that stops the test,
        // since the lines below dereference the request.
        ASSERT_EQ(c.made, static_cast<bool>(request));
        if (!request) {
            continue;
        }
        EXPECT_EQ(c.url, request->getUrl().getUrlString());
        EXPECT_EQ(c.action, request->getAction());
        EXPECT_EQ(c.content, request->getContent());
    }
}

// A repeated name is found however many names its object has, wherever the two stand, in the
// envelope itself as in its content.
TEST(DSServerRequest, RepeatedNamesAreFoundInObjectsOfAnySize) {
    // The sizes run from tiny to larger objects, so the check does not depend on how many names an
    // object holds.
    for (const size_t count : {2, 3, 8, 9, 20}) {
        // The extra round where repeated equals count adds no duplicate. It is the control that
        // must be accepted; without it, a parser refusing everything would pass.
        for (size_t repeated = 0; repeated <= count; ++repeated) {
            // Names n0..n<count-1>; then n<repeated> once more, or (repeated == count) nothing.
            std::string members;
            for (size_t i = 0; i < count; ++i) {
                // With count 2 and repeated 0 the finished text is "n0":0,"n1":1,"n0":0. The value
                // plays no part; the name alone makes the duplicate.
                members += (i == 0 ? "\"n" : ",\"n") + std::to_string(i) + "\":" + std::to_string(i);
            }
            if (repeated < count) {
                members += ",\"n" + std::to_string(repeated) + "\":0";
            }
            const bool unique = repeated == count;
            SCOPED_TRACE(members);
            EXPECT_EQ(unique, static_cast<bool>(ZT::DSServerRequest::CreateFromMsg(
                                  "{\"content\":{" + members + "}}", "ds://localhost")));
            // The same members are now placed beside "content" instead of inside it, where they
            // are names the envelope does not otherwise read.
            EXPECT_EQ(unique, static_cast<bool>(ZT::DSServerRequest::CreateFromMsg(
                                  "{" + members + ",\"content\":{}}", "ds://localhost")));
        }
    }
}

// The same envelope read where content that is not an object counts as empty (the XPC server).
TEST(DSServerRequest, NonObjectContentCanCountAsEmpty) {
    // Content of another kind is replaced by "{}", but it is still parsed in full: a repeated name
    // or 1e400 inside an array that would be dropped refuses the envelope all the same.
    const EnvelopeCase cases[] = {
        {"{\"resource\":\"/r\",\"content\":[1]}", true, "xpc://localhost/r", 1, "{}"},
        {"{\"resource\":\"/r\",\"content\":\"text\",\"actionType\":4}", true, "xpc://localhost/r", 4,
         "{}"},
        {"{\"content\":null}", true, "xpc://localhost", 1, "{}"},
        {"{\"content\":{\"k\":[true,false,null]}}", true, "xpc://localhost", 1,
         "{\n\t\"k\" : [\n\t\ttrue,\n\t\tfalse,\n\t\tnull\n\t]\n}"},
        {"{\"content\":[{\"x\":1,\"x\":2}]}", false, "", 0, ""},
        {"{\"content\":[1e400]}", false, "", 0, ""},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.text);
        ZT::ServerRequest request(ZT::eServerRequestGet);
        // The true argument is what lets non-object content count as empty; CreateFromMsg refuses
        // the same texts. The request is supplied by the caller and filled in place, and the
        // return value says whether it may be used.
        ASSERT_EQ(c.made, ZT::ReadRequestEnvelope(c.text, "xpc://localhost", true, request));
        if (!c.made) {
            continue;
        }
        EXPECT_EQ(c.url, request.getUrl().getUrlString());
        EXPECT_EQ(c.action, request.getAction());
        EXPECT_EQ(c.content, request.getContent());
    }
}

// Nesting is limited to the parser's depth, content or not.
TEST(DSServerRequest, NestingDeeperThanTheLimitIsRefused) {
    // Gives count arrays nested in one another, so arrays(3) is "[[[]]]". A count of zero would
    // give no value at all and break the JSON around it, so the limit must be above 2.
    const auto arrays = [](size_t count) { return std::string(count, '[') + std::string(count, ']'); };
    for (const size_t depth : {ZT::kMaxJsonNestingDepth, ZT::kMaxJsonNestingDepth + 1}) {
        SCOPED_TRACE(depth);
        const bool allowed = depth <= ZT::kMaxJsonNestingDepth;
        // The envelope and the content object take two levels, so the arrays supply the rest. With
        // a limit of 5, arrays(3) inside them makes exactly five levels and is accepted; one more
        // is refused.
        EXPECT_EQ(allowed, static_cast<bool>(ZT::DSServerRequest::CreateFromMsg(
                               "{\"content\":{\"a\":" + arrays(depth - 2) + "}}", "ds://localhost")));
        // Only the envelope surrounds these arrays, hence one level less to subtract. The limit
        // holds for a member that is never read, too.
        EXPECT_EQ(allowed, static_cast<bool>(ZT::DSServerRequest::CreateFromMsg(
                               "{\"x\":" + arrays(depth - 1) + "}", "ds://localhost")));
    }
}
