// The page scripts run in a bare JavaScriptCore context (no display): a small page stand-in
// records what the scripts post to the two message handlers and to the console.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <vector>

#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/content/SxPageForms.h"
#include "sorrel/webkit/SxBridgeJs.h"
#include "sorrel/webkit/SxScriptMessages.h"

using SX_2_3::SxBridgeJs;
using SX_2_3::SxPageForms;
using SX_2_3::SxScriptMessages;

namespace {

// Has the shape that NewLoadToken gives, but is fixed so that the expected JSON texts can spell it
// out.
constexpr const char kToken[] = "0123456789abcdef0123456789abcdef";

// The page's host objects; __sent (path) lists what reached "sx_api" as {to, msg, token}.
constexpr const char kPagePrelude[] = R"JS(
var window = this;
var __posted = [], __logged = [];
var location = {search: ''};
var navigator = {platform: 'Linux x86_64'};
window.webkit = {messageHandlers: {
    sx_api: {postMessage: function (a) { __posted.push(['sx_api'].concat(a)); }},
    sx_log: {postMessage: function (a) { __posted.push(['sx_log'].concat(a)); }}}};
window.console = {log: function () {
    __logged.push(Array.prototype.map.call(arguments, String).join(' '));
}};
function XMLHttpRequest() {}
XMLHttpRequest.prototype.open = function (method, url) { this.method = method; this.url = url; };
XMLHttpRequest.prototype.send = function (body) { this.sent = body; };
function __sent(path) {
    return __posted.filter(function (p) { return p[0] === 'sx_api'; }).map(function (p) {
        return {to: p[1], msg: JSON.parse(p[2]), token: p[3]};
    }).filter(function (m) { return !path || m.msg.path === path; });
}
function __xhr(method, url, body) {
    var x = new XMLHttpRequest();
    x.open(method, url);
    if (arguments.length > 2) { x.send(body); }
    return x;
}
function __deliver(from, msg, payload) {
    sx_bridge.onMessageFromTransport(from, JSON.stringify(msg), payload);
}
)JS";

// One machine for the whole process: each case has a context of its own.
JSCVirtualMachine* sharedMachine() {
    // Made on the first call and kept to the end of the process; no test may release it, because
    // later contexts are built on it.
    static JSCVirtualMachine* machine = jsc_virtual_machine_new();
    return machine;
}

// A case of a table run in a fresh page: `act` runs first, then `check` gives the value.
struct ScriptCase {
    const char* name;
    // Runs as a script of its own in the global scope, so names it declares with var are still
    // there for `check`.
    const char* act;
    const char* check;
    // Compared as text with the compact JSON that run() returns, so spacing and key order count.
    const char* expected;
};

class PageScript : public ::testing::Test {
  protected:
    // The host objects have to exist before a page script is injected, because the scripts use the
    // console, XMLHttpRequest and message handlers they find in the page.
    void SetUp() override {
        _context = jsc_context_new_with_virtual_machine(sharedMachine());
        run(kPagePrelude);
    }
    void TearDown() override { g_object_unref(_context); }

    // Needs a page without the bridge or with an earlier one; the second injection is itself a
    // tested case. The token is written into the script text before it runs, so the script can add
    // it to whatever it posts.
    void injectBridge() {
        std::string script = SxPageForms::WkBridgeJsWithToken(kToken);
        // A source name different from the page's keeps the bridge's own code apart from page.js,
        // the file that the console case expects to see reported.
        run(script, "sxtp://localhost:8000/sx/wk_bridge.js");
    }
    // Both variants offer the same API; the flag picks which script text runs. The bridge must be
    // injected first when the API is to post messages.
    void injectApi(bool windowVariant = true) {
        if (windowVariant) {
            run(std::string(SxBridgeJs::GetSxWJs(), SxBridgeJs::GetSxWJsLength()));
        } else {
            run(std::string(SxBridgeJs::GetSxJs(), SxBridgeJs::GetSxJsLength()));
        }
    }

    // Runs the script (microtasks drain before it returns) and gives its value as JSON.
    std::string run(const std::string& script,
                    const char* uri = "sxtp://localhost:8000/content/page.js") {
        JSCValue* value = jsc_context_evaluate_with_source_uri(_context, script.data(),
                                                               static_cast<gssize>(script.size()),
                                                               uri, 1);
        // An exception stays on the context until it is cleared. Left there, it would be reported
        // again by each later run in the same page. ADD_FAILURE marks the test as failed but lets
        // it go on.
        JSCException* exception = jsc_context_get_exception(_context);
        if (exception) {
            ADD_FAILURE() << "script threw: " << jsc_exception_report(exception);
            jsc_context_clear_exception(_context);
        }
        std::string text;
        // Undefined has no JSON form and gives the empty text, which a caller can tell from null
        // or from an empty string, since those arrive as null and as two quotes.
        if (value && !jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            // The conversion may give null, which std::string cannot be built from; g_free accepts
            // null.
            text = json ? json : "";
            g_free(json);
        }
        if (value) {
            // Evaluation hands over a reference, which is given back once the text has been copied
            // out.
            g_object_unref(value);
        }
        return text;
    }

    // Valid between SetUp and TearDown. The table tests call that pair themselves to get a new
    // page for a row.
    JSCContext* _context = nullptr;
};

// Keeps each console message as message|source|line, so a row can compare all three values as one
// text.
struct RecordingConsole : SX_2_3::SxConsoleListener {
    void onConsoleMessage(const std::string& message, const std::string& source,
                          int32_t line) override {
        lines.push_back(message + "|" + source + "|" + std::to_string(line));
    }
    std::vector<std::string> lines;
};

// A machine of its own, ended while the process goes on: its destructor runs the standard
// library's inline code, which the web engine shares with this sanitized program.
TEST(JavaScriptMachine, EndsInASanitizedProgram) {
    // Only there for the make_shared below: reset drops the single reference, so the release path
    // really runs in this program before the engine is used.
    struct Polymorphic {
        virtual ~Polymorphic() = default;
    };
    // This program's own copy of the shared pointer's release, which the engine binds to.
    std::make_shared<Polymorphic>().reset();
    // Several rounds show that a new machine can still be made and used after an earlier one has
    // ended.
    for (int round = 0; round < 3; ++round) {
        JSCVirtualMachine* machine = jsc_virtual_machine_new();
        JSCContext* context = jsc_context_new_with_virtual_machine(machine);
        // Length -1 means that the text ends at its terminating zero.
        JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].length", -1);
        EXPECT_EQ(jsc_value_to_int32(value), 3);
        // Released in the reverse order of creation, so no value or context is left holding the
        // machine when its own reference goes.
        g_object_unref(value);
        g_object_unref(context);
        g_object_unref(machine);
    }
}

// Each script comes as a pointer and a separate length. `holds` is a piece of text looked up in
// that script, so two accessors that return each other's script fail here even when the lengths
// fit.
TEST_F(PageScript, ScriptTextsHaveTheirLengths) {
    struct Case {
        const char* text;
        uint32_t length;
        const char* holds;
    } cases[] = {
        {SxBridgeJs::GetWkBridgeJs(), SxBridgeJs::GetWkBridgeJsLength(), "window.sx_bridge"},
        {SxBridgeJs::GetSxWJs(), SxBridgeJs::GetSxWJsLength(), "window[name] = make()"},
        {SxBridgeJs::GetSxJs(), SxBridgeJs::GetSxJsLength(), "var sx_core, sx_api_class, sx_api;"},
        {SxBridgeJs::GetCefBridgeJs(), SxBridgeJs::GetCefBridgeJsLength(), "_sendMessage"},
    };
    for (const auto& c : cases) {
        // The stored length excludes the terminating zero. A zero byte inside the script would
        // also show up here, since counting stops at it.
        EXPECT_EQ(std::char_traits<char>::length(c.text), c.length) << c.holds;
        EXPECT_NE(std::string(c.text, c.length).find(c.holds), std::string::npos) << c.holds;
    }
    // No mark may be left over after the token has been put in; a mark still in the text would be
    // posted in place of the token.
    EXPECT_EQ(SxPageForms::WkBridgeJsWithToken(kToken).find(SxBridgeJs::kLoadTokenMark),
              std::string::npos);
}

// Each case runs in a fresh page with the bridge script injected; `check` gives the value.
TEST_F(PageScript, BridgeScriptCases) {
    // Keys tie a request to its body: the key is stored on the request as sxtpKey, repeated in the
    // address as cacheBreak and used once to fetch the body. With the clock held still, keys still
    // rise by one. After b0 to b100, 101 bodies were stored, so b0 is dropped and the first key
    // plus one still yields b1. Other hosts and ports, and GET requests, keep their address and
    // get no key.
    const ScriptCase cases[] = {
        {"post body fetched once, then empty",
         "var x = __xhr('POST', 'sxtp://localhost:8000/sx_api/a', 'body');",
         "[sx_bridge.getPostArgs(x.sxtpKey), sx_bridge.getPostArgs(x.sxtpKey)]",
         R"(["body",""])"},
        {"unknown key gives the empty text", "", "sx_bridge.getPostArgs(12)", R"("")"},
        // One millisecond throughout, so that the keys follow one another however slowly the
        // posts run.
        {"101 unfetched bodies keep the newest 100",
         "Date.now = function () { return 1700000000000; };"
         "var first = __xhr('PUT', 'sxtp://localhost:8000/sx_api/a', 'b0');"
         "for (var i = 1; i <= 100; i++) __xhr('PUT', 'sxtp://localhost:8000/sx_api/a', 'b' + i);",
         "[Object.keys(sx_bridge.postArgsCache).length, sx_bridge.getPostArgs(first.sxtpKey),"
         " sx_bridge.getPostArgs(first.sxtpKey + 1)]",
         R"([100,"","b1"])"},
        {"two posts in one millisecond keep their bodies",
         "Date.now = function () { return 1700000000000; };"
         "var a = __xhr('POST', 'sxtp://localhost:8000/sx_api/a', 'A');"
         "var b = __xhr('POST', 'sxtp://localhost:8000/sx_api/a', 'B');",
         "[a.sxtpKey < b.sxtpKey, sx_bridge.getPostArgs(a.sxtpKey), "
         "sx_bridge.getPostArgs(b.sxtpKey)]",
         R"([true,"A","B"])"},
        {"GET gets no cacheBreak", "var x = __xhr('GET', 'sxtp://localhost:8000/sx_api/a?q=1');",
         "[x.url, x.isSxtp === true]", R"(["sxtp://localhost:8000/sx_api/a?q=1",false])"},
        {"local http POST goes to sxtp with a cacheBreak after &",
         "var x = __xhr('POST', 'http://localhost:8000/sx_api/a?q=1');",
         "x.url === 'sxtp://localhost:8000/sx_api/a?q=1&cacheBreak=' + x.sxtpKey", "true"},
        {"cacheBreak after ? without a query",
         "var x = __xhr('DELETE', 'sxtp://localhost:8000/sx_api/a');",
         "x.url === 'sxtp://localhost:8000/sx_api/a?cacheBreak=' + x.sxtpKey", "true"},
        {"other hosts keep their URL",
         "var x = __xhr('POST', 'http://localhost:8001/a'); var y = __xhr('POST', "
         "'http://example.com:8000/a');",
         "[x.url, y.url, x.isSxtp === true]",
         R"(["http://localhost:8001/a","http://example.com:8000/a",false])"},
        {"a send without argument caches the empty text",
         "var x = __xhr('POST', 'sxtp://localhost:8000/sx_api/a'); x.send();",
         "sx_bridge.getPostArgs(x.sxtpKey)", R"("")"},
        {"console.log without argument posts nothing", "console.log();", "__posted.length",
         "0"},
        {"console.log posts text, file, line and token",
         "\n\nconsole.log({toString: function () { return 'hi'; }}, 2);",
         "[__posted, __logged]",
         R"([[["sx_log","hi","page.js",3,"0123456789abcdef0123456789abcdef"]],["hi 2"]])"},
        {"sendMessage posts id, message and token", "sx_bridge.sendMessage('abc', '{}');",
         "__posted", R"([["sx_api","abc","{}","0123456789abcdef0123456789abcdef"]])"},
        {"listeners in order; a throwing one is logged and the next still runs",
         "var got = [];"
         "sx_bridge.addMessageListener(function (f, m, p) { got.push(f + m + p); });"
         "sx_bridge.addMessageListener(function () { throw 'boom'; });"
         "sx_bridge.addMessageListener(function (f, m) { got.push('3' + m); });"
         "sx_bridge.onMessageFromTransport('X', 'm', 'p');",
         "[got, __logged[0], __logged[1]]",
         R"([["Xmp","3m"],"sx_bridge error notifying listener of message from X","boom"])"},
        {"view listeners; exceptions swallowed without a line",
         "var seen = [];"
         "sx_bridge.addViewMessageListener(function () { throw 'x'; });"
         "sx_bridge.addViewMessageListener(function (t, c) { seen.push(t, c); });"
         "sx_bridge.onViewStateUpdate('controlFocus', false);",
         "[seen, __logged.length]", R"([["controlFocus",false],0])"},
        {"a second injection keeps the first sx_bridge",
         "var first = sx_bridge; sx_bridge.addMessageListener(function () {});", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once, so the page is released before the next is
        // made. The last page is left for the framework's own TearDown.
        TearDown();
        SetUp();
        injectBridge();
        run(c.act);
        // Only the last row has an empty check; its outcome is examined after the loop.
        if (*c.check) {
            EXPECT_EQ(run(c.check), c.expected);
        }
    }
    // The last case: inject again into the same page.
    injectBridge();
    // Reads `first` from the page the last row left behind, so that row must stay last. The one
    // listener added before the second injection is still registered, which shows that the
    // listener list was not started anew.
    EXPECT_EQ(run("[sx_bridge === first, sx_bridge.listeners.length, sx_bridge.version]"),
              "[true,1,[2,3,0]]");
}

// This bridge hands both texts to a global _sendMessage function and passes its return value back,
// here 7. It adds no token, and it has no getPostArgs because it keeps no bodies for the host to
// fetch.
TEST_F(PageScript, CefBridgeCallsTheHostFunction) {
    run("var calls = []; function _sendMessage(to, msg) { calls.push([to, msg]); return 7; }");
    run(std::string(SxBridgeJs::GetCefBridgeJs(), SxBridgeJs::GetCefBridgeJsLength()));
    EXPECT_EQ(run("[sx_bridge.browserEngine, sx_bridge.sendMessage('a', 'm'), calls,"
                  " typeof sx_bridge.getPostArgs]"),
              R"(["cef",7,[["a","m"]],"undefined"])");
}

// The page-side API over the bridge script, both variants.
class PageApi : public PageScript, public ::testing::WithParamInterface<bool> {
  protected:
    // The base class makes the page first. The API script is left to each test, so that a test can
    // set the page's address before it.
    void SetUp() override {
        PageScript::SetUp();
        injectBridge();
    }
};

// init() without an argument takes the remote id from the sxId parameter of the page's address,
// and then announces itself to that id with one ready message.
TEST_P(PageApi, InitAnnouncesReadyAndTalksToTheUrlsId) {
    // The id stands between another parameter and one without a value, so reading it must neither
    // depend on its position nor stop at an entry that lacks an equals sign.
    run("location.search = '?a=1&sxId=abc_local&bad';");
    injectApi(GetParam());
    run("sx_api.init();");
    EXPECT_EQ(run("[sx_api.remoteId, sx_api.baseUrl]"),
              R"(["abc_local","sxtp://localhost:8000/sx_api"])");
    // The API fills in consumer and an empty tag by itself; the token in the last place comes from
    // the bridge.
    EXPECT_EQ(run("var r = __sent('/sx_api/ready'); [r.length, r[0].to, r[0].msg, r[0].token]"),
              R"([1,"abc_local",{"path":"/sx_api/ready","method":"POST",)"
              R"("data":{"component":"sx_api"},"consumer":"sx_api","tag":""},)"
              R"("0123456789abcdef0123456789abcdef"])");
    // The parts asked for their state at init; nothing went to another endpoint.
    EXPECT_EQ(run("__sent().filter(function (m) { return m.to !== 'abc_local'; }).length"), "0");
    // The undo part sends exactly one request during init, so a repeated announcement would show
    // up here.
    EXPECT_EQ(run("__sent('/sx_api/sx_undo').length"), "1");
}

// A second injection must find the objects of the first and leave them alone. Otherwise the id set
// by init and references the page already holds would be lost.
TEST_P(PageApi, InjectingAgainKeepsTheObjects) {
    injectApi(GetParam());
    // An id passed to init is used directly, so this page needs no sxId in its address.
    run("var core = sx_core, api = sx_api; sx_api.init('x');");
    injectApi(GetParam());
    // instanceof also proves that the class itself was not replaced: a new sx_api_class would not
    // recognise the older object.
    EXPECT_EQ(run("[sx_core === core, sx_api === api, sx_api instanceof sx_api_class,"
                  " sx_api.remoteId]"),
              R"([true,true,true,"x"])");
}

// true runs the tests with the script from GetSxWJs, false with the one from GetSxJs.
INSTANTIATE_TEST_SUITE_P(Variants, PageApi, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of letters and digits.
                             return info.param ? "Window" : "Plain";
                         });

// Messages from native code reach the parts; each case starts in a fresh page after init.
TEST_F(PageScript, ApiMessageCases) {
    // Answers find their request by tag, so the router row reads the tags from the posted
    // messages. A request is answered once: after error 404 a second answer with the same tag adds
    // nothing to `out`. A message reaches a part only when sender, consumer and path all fit. A
    // fast-lane payload is parsed when it is JSON and otherwise stays text. For closing, only the
    // outcome counts: the resolved number 5 becomes true. That reply arrives through a promise,
    // and it is there in time because run() drains the microtasks before returning.
    const ScriptCase cases[] = {
        {"router success without errorCode, failure with 404",
         "var out = [];"
         "sx_api.router.makeRequest({path: '/p', method: 'GET', success: function (d) {"
         " out.push(['ok', d]); }, failure: function (e) { out.push(['fail', e]); }});"
         "sx_api.router.makeRequest({path: '/q', method: 'GET', success: function (d) {"
         " out.push(['ok', d]); }, failure: function (e) { out.push(['fail', e]); }});"
         "var tags = __sent('/p').concat(__sent('/q')).map(function (m) { return m.msg.tag; });"
         "__deliver('abc_local', {path: '/sx_api/router', consumer: 'sx_api', tag: tags[0],"
         " data: '{\"a\":1}'});"
         "__deliver('abc_local', {path: '/sx_api/router', consumer: 'sx_api', tag: tags[1],"
         " errorCode: 404});"
         "__deliver('abc_local', {path: '/sx_api/router', consumer: 'sx_api', tag: tags[1]});",
         "[out, __sent('/p')[0].msg.responsePath]",
         R"([[["ok",{"a":1}],["fail",404]],"/sx_api/router"])"},
        {"another sender or consumer reaches no part",
         "var got = []; sx_api.addApiPart('/sx_api/t', {onApiMessage: function (m) {"
         " got.push(m.tag); }});"
         "__deliver('other', {path: '/sx_api/t', consumer: 'sx_api', tag: 'a'});"
         "__deliver('abc_local', {path: '/sx_api/t', consumer: 'page', tag: 'b'});"
         "__deliver('abc_local', {path: '/sx_api/t', consumer: 'sx_api', tag: 'c'});",
         "got", R"(["c"])"},
        {"fast-lane JSON payload becomes the data as an object",
         "var got = []; sx_api.addApiPart('/sx_api/t/u', {onApiMessage: function (m) {"
         " got.push(m.data); }});"
         "__deliver('abc_local', {path: '/sx_api/t/u', consumer: 'sx_api', fastLane: {}},"
         " '{\"big\":[1,2]}');"
         "__deliver('abc_local', {path: '/sx_api/t/u', consumer: 'sx_api', fastLane: {}},"
         " 'plain text');",
         "got", R"([{"big":[1,2]},"plain text"])"},
        {"a close handler resolving a number answers true",
         "sx_api.closeHandler.setHandler(function () { return Promise.resolve(5); });"
         "__deliver('abc_local', {path: '/sx_api/can_close', consumer: 'sx_api',"
         " responsePath: '/close/answer', tag: 't9'});",
         "__sent('/close/answer').map(function (m) { return [m.msg.data, m.msg.tag,"
         " m.msg.responsePath]; })",
         R"([[{"canClose":true},"t9","/sx_api/nowhere"]])"},
        {"a close handler returning false answers false",
         "sx_api.closeHandler.setHandler(function () { return false; });"
         "__deliver('abc_local', {path: '/sx_api/can_close', consumer: 'sx_api',"
         " responsePath: '/close/answer', tag: 't'});",
         "__sent('/close/answer')[0].msg.data", R"({"canClose":false})"},
        {"setStates drops a number with three warning lines",
         "sx_api.clientState.setStates({a: true, n: 3, s: 'x'});",
         "[__sent('/sx_api/clientState').map(function (m) { return [m.msg.method,"
         " m.msg.data]; }), __logged]",
         R"([[["PUT",{"a":true,"s":"x"}]],["Warning: state update for n dropped - only boolean)"
         R"( and string supported","state id: n type: number","3"]])"},
        {"rpc calls the bound handler and logs its exception",
         "var got = []; sx_api.rpc.bind('ev', function (p, a, b, n) { got.push([p, a, b, n]);"
         " throw 'bad'; });"
         "__deliver('abc_local', {path: '/sx_api/rpc', consumer: 'sx_api',"
         " data: {eventName: 'ev', payload: 4}});",
         "[got, __logged]", R"([[[4,-1,"","ev"]],["sx rpc error","bad"]])"},
        {"undo keys of Linux", "",
         "[['z', true, false], ['z', true, true], ['y', true, false], ['z', false, false]]"
         ".map(function (k) { return sx_api.undoRedo.keyAction({key: k[0], ctrlKey: k[1],"
         " shiftKey: k[2]}, 'Linux x86_64'); })",
         R"(["undo","redo","redo",null])"},
        {"undo before the state is known writes the hint", "sx_api.undoRedo.undo();",
         "__logged",
         R"(["SxUndoRedo not available. Try calling SxUndoManager::Install() on your main )"
         R"(SxViewRef"])"},
        {"window result with code and object", "sx_api.sx_window.setDialogResult(2, {k: 1});",
         "__sent('/sx_api/sx_window')[0].msg.data", R"({"resultCode":2,"result":{"k":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Set before init, which reads the id from it. The rows deliver messages from abc_local,
        // and the API would ignore them under another id.
        run("location.search = '?sxId=abc_local';");
        injectBridge();
        injectApi();
        // Emptying the console record leaves only what the row itself logs. The posted messages
        // are kept, including those sent by init, so the checks select theirs by path.
        run("sx_api.init(); __logged.length = 0;");
        run(c.act);
        EXPECT_EQ(run(c.check), c.expected);
    }
}

// What the page posts reaches native code only with this load's token.
TEST_F(PageScript, ScriptMessagesNeedTheTokenAndTwoTexts) {
    // The last element has to be the token, and that is tested before the count: an empty list is
    // refused, while one text plus the token has too few arguments. A body that is no list, or
    // whose texts are not strings, is ignored. For log posts the line number is optional: a
    // missing one, or one given as the text '12', is reported as 0.
    struct Case {
        const char* body;
        bool log;
        SxScriptMessages::Result result;
        const char* got;
    } cases[] = {
        {"['root_local', '{\\\"path\\\":1}', TOKEN]", false, SxScriptMessages::kDelivered,
         "root_local>{\"path\":1}"},
        {"['x', TOKEN]", false, SxScriptMessages::kTooFewArguments, ""},
        {"['a', 'b']", false, SxScriptMessages::kRefused, ""},
        {"['a', 'b', 'other-token']", false, SxScriptMessages::kRefused, ""},
        {"[]", false, SxScriptMessages::kRefused, ""},
        {"'a'", false, SxScriptMessages::kIgnored, ""},
        {"[1, 'b', TOKEN]", false, SxScriptMessages::kIgnored, ""},
        {"['line', 'page.js', 12, TOKEN]", true, SxScriptMessages::kDelivered, "line|page.js|12"},
        {"['line', 'page.js', '12', TOKEN]", true, SxScriptMessages::kDelivered, "line|page.js|0"},
        {"['line', 'page.js', TOKEN]", true, SxScriptMessages::kDelivered, "line|page.js|0"},
        {"['line', TOKEN]", true, SxScriptMessages::kTooFewArguments, ""},
        {"['line', 'page.js', 3]", true, SxScriptMessages::kRefused, ""},
        {"[{}, 'page.js', 3, TOKEN]", true, SxScriptMessages::kIgnored, ""},
    };
    // Lets the rows write TOKEN as a plain name instead of repeating the digits in each body.
    run(std::string("var TOKEN = '") + kToken + "';");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Evaluated directly and not through run(), because the receivers need the JavaScript
        // value and not its JSON text. The reference is given back at the end of each round.
        JSCValue* body = jsc_context_evaluate(_context, c.body, -1);
        std::string got;
        RecordingConsole console;
        SxScriptMessages::Result result;
        if (c.log) {
            result = SxScriptMessages::OnSxLog(body, kToken, &console);
            got = console.lines.empty() ? "" : console.lines.front();
            // Together with front() this shows that one post produces no more than one console
            // line.
            EXPECT_LE(console.lines.size(), 1u);
        } else {
            result = SxScriptMessages::OnSxApi(
                body, kToken, [&](const std::string& to, const std::string& text) {
                    // `got` is still empty on the first delivery, so a second delivery of the same
                    // post fails here.
                    EXPECT_TRUE(got.empty());
                    got = to + ">" + text;
                });
        }
        EXPECT_EQ(result, c.result);
        // Also compared for the rejected rows, where an empty text proves that nothing was passed
        // on.
        EXPECT_EQ(got, c.got);
        g_object_unref(body);
    }
    // Without a console listener, log posts are ignored.
    JSCValue* body = jsc_context_evaluate(_context, "['line', 'f', 1, TOKEN]", -1);
    // The post is complete and carries the right token, so the missing listener is the only reason
    // left for ignoring it.
    EXPECT_EQ(SxScriptMessages::OnSxLog(body, kToken, nullptr), SxScriptMessages::kIgnored);
    g_object_unref(body);
}

}  // namespace
