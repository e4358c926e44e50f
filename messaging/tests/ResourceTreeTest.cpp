/*
 * Builds a small tree of named resource nodes and sends requests through it. Each request carries
 * a cursor over its path: a node takes the next component to choose a child, and the node where
 * the path ends picks a handler by action. Handlers answer through the request's writer and return
 * a status, with 501 standing for anything that finds no handler. Further tests change the tree,
 * even from inside a running handler, turn exceptions into statuses, and check that the answer
 * leaves when the request's last handle goes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "testing/RecordingWriter.h"

using ZT::BasicServerHandlerPart;
using ZT::ServerRequest;
using ZT::ServerResourceHandlerBase;

namespace {

// A named inner node with no handlers of its own.
class Node : public ServerResourceHandlerBase {
  public:
    explicit Node(const std::string& name) : _name(name) {}
    const char* getResourceName() const override { return _name.c_str(); }

  private:
    std::string _name;
};

// The request gets its own recording writer. Pass writerOut to keep a handle on that writer and
// read the answer from it afterwards.
RefPtr<ServerRequest> request(const std::string& path, ZT::_zt_server_request_methods action,
                              RefPtr<ZT::test::RecordingWriter>* writerOut = nullptr) {
    RefPtr<ServerRequest> r(new ServerRequest(ZT::Url("ds://localhost" + path), action, "{}"));
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    r->setMessageWriter(writer);
    if (writerOut != nullptr) {
        *writerOut = writer;
    }
    return r;
}

BasicServerHandlerPart::Handler answer(const std::string& text) {
    // The text is captured by value because the handler is stored in the tree and runs long after
    // the argument is gone.
    return [text](const RefPtr<ServerRequest>& r) -> int16_t {
        r->respond(text);
        return 0;
    };
}

// root "tessel" > "v1" > { "handshake" (POST), "products" (GET, DELETE, POST, UPDATE) }
class ResourceTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = RefPtr<ServerResourceHandlerBase>(new Node("tessel"));
        v1 = RefPtr<ServerResourceHandlerBase>(new Node("v1"));
        root->addHandler(v1);
        // The constructor takes its handlers in the order get, delete, post, update. The two empty
        // ones leave GET and DELETE without a handler, which then answer 501.
        v1->addHandler(RefPtr<ServerResourceHandlerBase>(
            new BasicServerHandlerPart("handshake", {}, {}, answer("hello"))));
        v1->addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
            "products", answer("get"), answer("delete"), answer("post"), answer("update"))));
    }

    // The path below the root, the way a listener hands it over after the root's own name.
    int16_t route(const std::string& path, ZT::_zt_server_request_methods action,
                  std::string* body = nullptr) {
        RefPtr<ZT::test::RecordingWriter> writer;
        RefPtr<ServerRequest> r = request(path, action, &writer);
        std::string name;
        // This reads "tessel" and moves the cursor on to "v1". Without it the root would look for
        // a child called "tessel" and answer 501, since a node does not match its own name.
        EXPECT_TRUE(r->atPathComponent(name));
        const int16_t status = root->handleRequest(r);
        if (body != nullptr) {
            *body = writer->body();
        }
        return status;
    }

    RefPtr<ServerResourceHandlerBase> root;
    RefPtr<ServerResourceHandlerBase> v1;
};

struct RouteCase {
    const char* path;
    ZT::_zt_server_request_methods action;
    int16_t status;
    const char* body;
};

// Parameters are mixed in through the interface because the fixture is a plain Test that the
// TEST_F cases below use as well.
class Routing : public ResourceTree, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routing, ByPathAndAction) {
    std::string body;
    EXPECT_EQ(route(GetParam().path, GetParam().action, &body), GetParam().status);
    EXPECT_EQ(body, GetParam().body);
}

// The 501 rows cover different misses: an action without a handler, an action number no handler is
// registered for, an inner node, an absent child and an absent branch. A path that goes on past a
// leaf is a miss too, so "products/deeper" does not fall back to the GET handler of "products".
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(RouteCase{"/tessel/v1/handshake", ZT::eServerRequestPost, 0, "hello"},
                      RouteCase{"/tessel/v1/handshake", ZT::eServerRequestGet, 501, ""},
                      RouteCase{"/tessel/v1/products", ZT::eServerRequestGet, 0, "get"},
                      RouteCase{"/tessel/v1/products", ZT::eServerRequestDelete, 0, "delete"},
                      RouteCase{"/tessel/v1/products", ZT::eServerRequestPost, 0, "post"},
                      RouteCase{"/tessel/v1/products", ZT::eServerRequestUpdate, 0, "update"},
                      RouteCase{"/tessel/v1/products",
                                static_cast<ZT::_zt_server_request_methods>(2), 501, ""},
                      RouteCase{"/tessel/v1", ZT::eServerRequestGet, 501, ""},
                      RouteCase{"/tessel/v1/absent", ZT::eServerRequestGet, 501, ""},
                      RouteCase{"/tessel/v1/products/deeper", ZT::eServerRequestGet, 501, ""},
                      RouteCase{"/tessel/v2/products", ZT::eServerRequestGet, 501, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ResourceTree, EmptyRequestIs501) {
    // An empty handle is answered with a status rather than dereferenced.
    EXPECT_EQ(root->handleRequest(RefPtr<ServerRequest>()), 501);
}

TEST_F(ResourceTree, SameNameReplacesAndRemoveForgets) {
    v1->addHandler(RefPtr<ServerResourceHandlerBase>(
        new BasicServerHandlerPart("handshake", {}, {}, answer("second"))));
    // Adding an empty handle changes nothing, so the replacement from the line above still
    // answers.
    v1->addHandler(RefPtr<ServerResourceHandlerBase>());
    std::string body;
    EXPECT_EQ(route("/tessel/v1/handshake", ZT::eServerRequestPost, &body), 0);
    EXPECT_EQ(body, "second");
    v1->removeHandler("handshake");
    // Removing a name that isn't there is allowed and has no effect.
    v1->removeHandler("never-there");
    EXPECT_EQ(route("/tessel/v1/handshake", ZT::eServerRequestPost), 501);
}

TEST_F(ResourceTree, HandlerPathsListChildrenFirst) {
    std::vector<std::string> paths;
    root->getHandlerPaths(paths);
    // A node comes after its whole subtree, so the root is last. Paths carry the root's name and
    // no leading slash. The two leaves are in both insertion and alphabetical order here, so this
    // list does not settle which of the two applies.
    EXPECT_EQ(paths, (std::vector<std::string>{"tessel/v1/handshake", "tessel/v1/products",
                                               "tessel/v1", "tessel"}));
}

TEST_F(ResourceTree, HandlerMayChangeTheNodeThatForwardsToIt) {
    // The node's mutex is recursive and the forwarding node keeps the child alive.
    v1->addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "once", {}, {}, [this](const RefPtr<ServerRequest>& r) -> int16_t {
            // This takes the running handler's own node out of the tree, and the next line adds a
            // sibling while the forwarding call is still in progress. The handler must still be
            // able to respond afterwards.
            v1->removeHandler("once");
            v1->addHandler(RefPtr<ServerResourceHandlerBase>(new Node("added")));
            r->respond("done");
            return 0;
        })));
    EXPECT_EQ(route("/tessel/v1/once", ZT::eServerRequestPost), 0);
    // The first call removed "once", so the same path now finds no child.
    EXPECT_EQ(route("/tessel/v1/once", ZT::eServerRequestPost), 501);
    EXPECT_EQ(route("/tessel/v1/added", ZT::eServerRequestGet), 501);
}

// A node that reads a selector from the component after its own name, unguarded.
class Selecting : public ServerResourceHandlerBase {
  public:
    const char* getResourceName() const override { return "byid"; }
    int16_t handleRequest(const RefPtr<ServerRequest>& r) override {
        // The selector is read only if a component is left, so a path ending at "byid" is answered
        // with 0. There is no try block here: an exception from the selector has to be caught by
        // the node that forwarded the request.
        if (!r->atEndpoint()) {
            r->atResourceSelector();
        }
        return 0;
    }
};

struct ThrowCase {
    const char* path;
    int16_t status;
};

class Throwing : public ResourceTree, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(Throwing, NodesAnswerInsteadOfLettingExceptionsEscape) {
    // A selector of digits with an empty "+" part used to throw out of the tree onto the
    // server's thread; now malformed input is 400 and any other failure 500.
    v1->addHandler(RefPtr<ServerResourceHandlerBase>(new Selecting()));
    v1->addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "broken",
        [](const RefPtr<ServerRequest>&) -> int16_t { throw std::runtime_error("handler bug"); })));
    // An int is not a std::exception, so this row passes only if the forwarding side also catches
    // exceptions of unknown type.
    v1->addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "odd", [](const RefPtr<ServerRequest>&) -> int16_t { throw 42; })));
    v1->addHandler(RefPtr<ServerResourceHandlerBase>(
        new BasicServerHandlerPart("badarg", [](const RefPtr<ServerRequest>&) -> int16_t {
            // std::stoi throws std::invalid_argument here. The kind of exception decides the
            // status, not where it came from, so this counts as malformed input and gives 400,
            // while the runtime_error above gives 500.
            return static_cast<int16_t>(std::stoi("not a number"));
        })));
    EXPECT_EQ(route(GetParam().path, ZT::eServerRequestGet), GetParam().status);
}

// "12+13" parses into a list and gives 0. "12+" and "+12" have an empty part, and the long number
// doesn't fit 64 bits; these fail conversion and give 400.
INSTANTIATE_TEST_SUITE_P(Table, Throwing,
                         ::testing::Values(ThrowCase{"/tessel/v1/byid/12+13", 0},
                                           ThrowCase{"/tessel/v1/byid/12+", 400},
                                           ThrowCase{"/tessel/v1/byid/+12", 400},
                                           ThrowCase{"/tessel/v1/byid/1+99999999999999999999", 400},
                                           ThrowCase{"/tessel/v1/broken", 500},
                                           ThrowCase{"/tessel/v1/odd", 500},
                                           ThrowCase{"/tessel/v1/badarg", 400}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ResourceTree, AnswerGoesOutOnceWhenTheLastHandleGoes) {
    RefPtr<ZT::test::RecordingWriter> writer;
    RefPtr<ServerRequest> r = request("/tessel/v1/handshake", ZT::eServerRequestPost, &writer);
    // The record outlives the writer, which lets the test look at the result after both the writer
    // and the request are gone.
    auto record = writer->record();
    // The test gives up its own writer handle so that the request's is the one that counts;
    // otherwise the reset further down would not be the last release.
    writer.reset();
    std::string name;
    r->atPathComponent(name);
    EXPECT_EQ(root->handleRequest(r), 0);
    // Responding only stores the answer. Nothing is sent while a handle to the request is alive,
    // so code that keeps one also delays the reply.
    EXPECT_EQ(record->sent, 0);
    r.reset();
    EXPECT_EQ(record->sent, 1);
    EXPECT_EQ(record->body, "hello");
}

}  // namespace
