/*
 * Serves WebSocket clients over an Asio service: each JSON message either ties its connection to a
 * numeric id or becomes a request that is sent into the server's request handling. Replies and
 * pushed messages leave through writers, which hold weak references and drop their output once the
 * server state is gone. The writers, the handlers and the server share one private state object
 * holding the endpoint, the open connections and the id table. Starting installs the handlers
 * before listening and publishes the endpoint last; stopping closes the sockets on the service
 * thread, then takes the endpoint away from senders and clears the tables.
 */
#include "service/host/WebsocketServer.h"

#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/Writer.h"
#include "service/host/HttpServer.h"

namespace ZT {

namespace {

using Endpoint = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

constexpr const char* kWebsocketLogComponent = "WSSVR";
// How long stop waits for the service thread to close the sockets.
constexpr std::chrono::seconds kWebsocketStopWait{5};
// The whole part of a double in this range fits a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;

// Escapes text for use inside a JSON string literal that the caller quotes itself: the writer
// produces the quoted form and the outer quotes are cut off, so a"b is written as "a\"b" and
// returned as a\"b.
std::string jsonStringContent(const std::string& text) {
    std::ostringstream out;
    json::Writer::Write(json::String(text), out);
    const std::string quoted = out.str();
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

// State shared by the server, its handlers and its writers. The server owns it through a
// shared_ptr and writers keep weak ones, so a writer can outlive the server. sendMutex covers the
// endpoint pointer, tableLock the two tables.
class WebSocketServerPvt {
  public:
    // Filled in by an attach message; until one arrives the id stays -1 and the connection can be
    // reached only by its handle or a broadcast.
    struct ConnectionData {
        int64_t websocketId = -1;
        std::string client;
    };

    WebSocketServerPvt(WebsocketServer& owner, bool loopbackOnly)
        : server(owner),
          log(Logger::getSharedInstance()->getLoggingComponent(kWebsocketLogComponent)),
          loopbackOnly(loopbackOnly) {}

    // False when the connection has gone or the library refused the frame.
    bool sendTo(const Handle& connection, const std::string& payload, bool text) {
        // Held across the whole send, so stop cannot take the endpoint away and destroy it in the
        // middle of a call.
        std::lock_guard<std::mutex> lock(sendMutex);
        // Null before start has published the endpoint and again after stop.
        if (!endpoint) {
            return false;
        }
        websocketpp::lib::error_code error;
        endpoint->send(connection, payload,
                       text ? websocketpp::frame::opcode::text : websocketpp::frame::opcode::binary,
                       error);
        return !error;
    }

    // Returns a copy so that callers can send or close without holding tableLock. The handles are
    // weak: a connection may be gone by the time its handle is used.
    std::vector<Handle> openConnections() {
        std::lock_guard<std::recursive_mutex> lock(tableLock);
        std::vector<Handle> handles;
        for (const auto& entry : open) {
            handles.push_back(entry.first);
        }
        return handles;
    }

    // Refuses a page whose Host is not the loopback when the server is loopback only, and keeps
    // the table of open connections.
    void trackConnections(Endpoint& endpoint) {
        // Plain pointers are enough for the handlers: they live inside the endpoint, which this
        // object comes to own. A shared_ptr captured here would make the two keep each other
        // alive.
        WebSocketServerPvt* pvt = this;
        Endpoint* raw = &endpoint;
        endpoint.set_validate_handler([pvt, raw](Handle connection) {
            if (!pvt->loopbackOnly) {
                return true;
            }
            Endpoint::connection_ptr con = raw->get_con_from_hdl(connection);
            // A page of another site whose name resolves to the loopback must not reach the tree.
            if (!HttpServer::IsLoopbackHost(con->get_request_header("Host"))) {
                // Returning false ends the handshake with this status, so the open handler does
                // not run and the connection gets no table entry.
                con->set_status(websocketpp::http::status_code::bad_request);
                return false;
            }
            return true;
        });
        endpoint.set_open_handler([pvt](Handle connection) {
            std::lock_guard<std::recursive_mutex> lock(pvt->tableLock);
            pvt->open[connection] = WebSocketServerPvt::ConnectionData();
        });
        endpoint.set_close_handler([pvt](Handle connection) {
            std::lock_guard<std::recursive_mutex> lock(pvt->tableLock);
            auto found = pvt->open.find(connection);
            if (found != pvt->open.end()) {
                // The saved id is the key into the second table, so it has to be read before the
                // entry holding it is erased.
                pvt->attached.erase(found->second.websocketId);
                pvt->open.erase(found);
            }
        });
    }

    WebsocketServer& server;
    LoggingComponent* log;
    // Decides two things together: the address start binds to and whether the Host header is
    // checked.
    const bool loopbackOnly;

    std::mutex sendMutex;  // guards the endpoint pointer for senders on other threads
    std::unique_ptr<Endpoint> endpoint;

    std::recursive_mutex tableLock;  // guards both tables
    // Handles are weak pointers without an order of their own. owner_less compares the control
    // blocks, so a key keeps its place even after its connection has expired.
    std::map<Handle, ConnectionData, std::owner_less<Handle>> open;
    // Maps a client's id to its connection. When two connections attach with the same id, the
    // later one replaces the earlier here.
    std::map<int64_t, Handle> attached;
};

// Request builder ---------------------------------------------------------------------------

RefPtr<WebsocketServerRequest> WebsocketServerRequest::CreateFromMessage(
    const std::string& text, const std::string& baseUrl) {
    // Null is the answer to text that is not a JSON object and to a missing or mistyped required
    // field. "attach" is looked for first, so a message that also has a "path" still counts as an
    // attach.
    rapidjson::Document document;
    if (parseJsonDocument(document, text).IsError() || !document.IsObject()) {
        return RefPtr<WebsocketServerRequest>();
    }
    const auto attach = document.FindMember("attach");
    if (attach != document.MemberEnd()) {
        // The method is only a placeholder: the message handler consumes an attach itself and does
        // not pass it on as a request.
        RefPtr<WebsocketServerRequest> request(new WebsocketServerRequest(eServerRequestGet));
        if (!attach->value.IsObject()) {
            return RefPtr<WebsocketServerRequest>();
        }
        const auto id = attach->value.FindMember("websocketId");
        if (id == attach->value.MemberEnd() || !id->value.IsNumber()) {
            return RefPtr<WebsocketServerRequest>();
        }
        const double whole = std::trunc(id->value.GetDouble());
        // The upper bound is exclusive because that value is one past the largest int64. Writing
        // the test in negated form also rejects NaN, for which both comparisons are false.
        if (!(whole >= -kInt64Bound && whole < kInt64Bound)) {
            return RefPtr<WebsocketServerRequest>();
        }
        // Integers are read directly because a double cannot hold all of them: 9007199254740993
        // would turn into 9007199254740992. Other numbers lose their fraction, so 7.9 gives 7.
        request->_websocketId =
            id->value.IsInt64() ? id->value.GetInt64() : static_cast<int64_t>(whole);
        const auto client = attach->value.FindMember("client");
        if (client != attach->value.MemberEnd() && client->value.IsString()) {
            request->_client = client->value.GetString();
        }
        request->_attach = true;
        return request;
    }

    const auto path = document.FindMember("path");
    if (path == document.MemberEnd() || !path->value.IsString()) {
        return RefPtr<WebsocketServerRequest>();
    }
    _zt_server_request_methods action = eServerRequestGet;
    const auto method = document.FindMember("mthd");
    if (method != document.MemberEnd()) {
        // A non-numeric "mthd" counts as 0, a fraction is cut off (2.9 gives 2), and a value
        // outside int32 such as 3e9 also falls back to 0. The range test must precede the cast,
        // since converting an out-of-range double is undefined.
        double number = method->value.IsNumber() ? std::trunc(method->value.GetDouble()) : 0.0;
        if (!(number >= INT32_MIN && number <= INT32_MAX)) {
            number = 0.0;
        }
        action = static_cast<_zt_server_request_methods>(static_cast<int32_t>(number));
    }
    RefPtr<WebsocketServerRequest> request(new WebsocketServerRequest(action));
    // The two parts are joined as they are, with no separator added between them.
    request->setUrl(Url::CreateFromAbsoluteURL(baseUrl + path->value.GetString()));
    // Only a string is taken as content; a body given as a nested JSON object is ignored, so
    // clients must send it as serialized text.
    const auto body = document.FindMember("body");
    if (body != document.MemberEnd() && body->value.IsString()) {
        request->setContent(body->value.GetString());
    }
    // The message handler copies the tag to the writer, which puts it in the reply so that the
    // client can match the two.
    const auto tag = document.FindMember("tag");
    if (tag != document.MemberEnd() && tag->value.IsString()) {
        request->_tag = tag->value.GetString();
    }
    return request;
}

// Writers -------------------------------------------------------------------------------------

WebsocketWriter::WebsocketWriter(std::weak_ptr<WebSocketServerPvt> server)
    : _server(std::move(server)) {}

// The method and tag are escaped, but the body is inserted verbatim and must already be valid
// JSON. Body {"a":1} gives status 0 and params [{"a":1} ]; a null pointer marks an error and gives
// status 1 and params [null ].
std::string WebsocketWriter::BuildEnvelope(const std::string& method, const std::string& tag,
                                           const std::string* body) {
    std::string frame = " { \"ztf_rpc\" : \"1.0\", \"method\" : \"";
    frame += jsonStringContent(method);
    frame +=
        body != nullptr ? "\", \"status\" : 0, \"tag\" : \"" : "\", \"status\": 1, \"tag\" : \"";
    frame += jsonStringContent(tag);
    frame += "\", \"params\" : [";
    frame += body != nullptr ? *body : std::string("null");
    frame += " ] } ";
    return frame;
}

void WebsocketWriter::emit(const std::string* body) {
    // The locked pointer keeps the shared state alive until the send below has returned.
    std::shared_ptr<WebSocketServerPvt> server = _server.lock();
    if (!server) {
        return;
    }
    // The RPC method selects the format: with one, the body goes out in an envelope as a text
    // frame; without one, it goes out bare as a binary frame, and an empty body sends nothing.
    if (!_rpcMethod.empty()) {
        send(*server, BuildEnvelope(_rpcMethod, _tag, body), true);
        return;
    }
    const std::string raw = body != nullptr ? *body : std::string("null");
    if (!raw.empty()) {
        send(*server, raw, false);
    }
}

// The code is not passed on; the client sees only status 1, or a bare null when no RPC method is
// set.
void WebsocketWriter::setError(EServerError) {
    emit(nullptr);
}

// Nothing is accumulated: each call sends a complete message of its own.
void WebsocketWriter::addToMessage(const std::string& text) {
    emit(&text);
}

void WebsocketWriter::getChannelAttributes(ResponderChannelAttribs& attributes) {
    attributes.encrypted = false;
    attributes.channelKind = "websocket";
}

// Holding the connection weakly means a pending reply does not keep a closed connection alive.
WebsocketWriterEx::WebsocketWriterEx(std::weak_ptr<WebSocketServerPvt> server,
                                     std::weak_ptr<void> connection)
    : WebsocketWriter(std::move(server)), _connection(std::move(connection)) {}

void WebsocketWriterEx::send(WebSocketServerPvt& server, const std::string& payload, bool text) {
    // A connection that has gone cannot be told anything; the caller has nobody to tell either.
    server.sendTo(_connection, payload, text);
}

// The connections are listed at each send, so a broadcaster also reaches clients that connected
// after it was created.
void WebsocketBroadcaster::send(WebSocketServerPvt& server, const std::string& payload, bool text) {
    for (const Handle& connection : server.openConnections()) {
        // One connection closing while the message goes out does not keep it from the others.
        server.sendTo(connection, payload, text);
    }
}

// Server --------------------------------------------------------------------------------------

WebsocketServer::WebsocketServer(bool allInterfaces)
    : _pvt(std::make_shared<WebSocketServerPvt>(*this, !allInterfaces)) {}

WebsocketServer::~WebsocketServer() {
    stop();
}

bool WebsocketServer::getServerHostInfo(ServerHostInfo& info) {
    info.host = _hostName;
    info.scheme = "ws";
    info.port = getPort();
    return true;
}

// Returns false when already running or when a step fails. Until the end the endpoint belongs to a
// local pointer, so an early return destroys it and senders still find none.
bool WebsocketServer::start() {
    if (_running || !_pvt) {
        return false;
    }
    _initService();
    auto endpoint = std::make_unique<Endpoint>();
    // Silences the library's own log output; failures are reported through the error codes and
    // logTo instead.
    endpoint->clear_access_channels(websocketpp::log::alevel::all);
    endpoint->clear_error_channels(websocketpp::log::elevel::all);
    websocketpp::lib::error_code error;
    endpoint->init_asio(getAsioService(), error);
    if (error) {
        logTo(_pvt->log, kLogError, "WebSocket server cannot start: " + error.message());
        return false;
    }
    // Lets a restarted server bind its port while connections of the previous run still linger in
    // the TCP stack.
    endpoint->set_reuse_addr(true);
    endpoint->set_max_message_size(kMaxMessageBytes);

    WebSocketServerPvt* pvt = _pvt.get();
    // Writers get the weak pointer because a request may hold one beyond the server's lifetime.
    std::weak_ptr<WebSocketServerPvt> weakPvt = _pvt;
    pvt->trackConnections(*endpoint);
    endpoint->set_message_handler([this, pvt, weakPvt](Handle connection,
                                                       Endpoint::message_ptr message) {
        RefPtr<WebsocketServerRequest> request =
            WebsocketServerRequest::CreateFromMessage(message->get_payload(), getServerBaseUrl());
        // A message that cannot be parsed gets no reply, and the connection stays open.
        if (!request) {
            return;
        }
        if (request->isAttach()) {
            std::lock_guard<std::recursive_mutex> lock(pvt->tableLock);
            auto found = pvt->open.find(connection);
            if (found != pvt->open.end()) {
                found->second.websocketId = request->getWebsocketId();
                found->second.client = request->getClient();
                pvt->attached[request->getWebsocketId()] = connection;
            }
            return;
        }
        RefPtr<WebsocketWriterEx> writer(new WebsocketWriterEx(weakPvt, connection));
        // Tag and method must be set before the request is sent, since a reply may be written
        // while that call is still running.
        writer->setTag(request->getTag());
        writer->setRpcMethod(kReplyMethod);
        request->setMessageWriter(writer);
        try {
            sendClientRequest(request);
        } catch (const std::exception&) {
            writer->setError(500);
        }
    });

    using boost::asio::ip::tcp;
    // Loopback here means IPv4 only, so a client connecting to ::1 does not reach this listener.
    const tcp::endpoint address(
        _pvt->loopbackOnly ? boost::asio::ip::address(boost::asio::ip::address_v4::loopback())
                           : boost::asio::ip::address(boost::asio::ip::address_v6::any()),
        getPort());
    endpoint->listen(address, error);
    if (error) {
        logTo(_pvt->log, kLogError,
              "WebSocket server cannot listen on port " + std::to_string(getPort()) + ": " +
                  error.message());
        return false;
    }
    // Port 0 lets the system choose one, so the real number is read back: configured 0 might
    // become 49731, which getServerHostInfo then reports.
    boost::system::error_code boundError;
    const tcp::endpoint bound = endpoint->get_local_endpoint(boundError);
    if (!boundError) {
        setPort(bound.port());
    }
    endpoint->start_accept(error);
    if (error) {
        logTo(_pvt->log, kLogError, "WebSocket server cannot accept: " + error.message());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(_pvt->sendMutex);
        _pvt->endpoint = std::move(endpoint);
    }
    _running = true;
    return true;
}

void WebsocketServer::stop() {
    // Keeps the service alive until the endpoint and its sockets are gone.
    std::shared_ptr<boost::asio::io_context> service = serviceHandle();
    if (_running) {
        _running = false;
        WebSocketServerPvt* pvt = _pvt.get();
        auto closed = std::make_shared<std::promise<void>>();
        // The close work runs on the service thread, where the connections' own handlers run,
        // rather than beside them on the calling thread.
        boost::asio::post(*getAsioService(), [pvt, closed] {
            Endpoint* endpoint = pvt->endpoint.get();
            websocketpp::lib::error_code ignored;
            endpoint->stop_listening(ignored);
            // The raw sockets are closed without a WebSocket closing handshake, so stopping does
            // not wait for the clients to answer.
            for (const Handle& connection : pvt->openConnections()) {
                Endpoint::connection_ptr con = endpoint->get_con_from_hdl(connection, ignored);
                if (con) {
                    boost::system::error_code closeError;
                    con->get_raw_socket().close(closeError);
                }
            }
            closed->set_value();
        });
        // After a timeout stop carries on; the promise is shared with the posted task so that a
        // late set_value still has an object to act on.
        closed->get_future().wait_for(kWebsocketStopWait);
    }
    _cleanupService();
    std::unique_ptr<Endpoint> endpoint;
    {
        // The lock covers only the move. Senders then see a null endpoint and return false, and
        // the destruction below does not hold them up.
        std::lock_guard<std::mutex> lock(_pvt->sendMutex);
        endpoint = std::move(_pvt->endpoint);
    }
    endpoint.reset();
    std::lock_guard<std::recursive_mutex> lock(_pvt->tableLock);
    // With the endpoint gone no close handler will remove these entries, so they are dropped here
    // and a later start begins with empty tables.
    _pvt->open.clear();
    _pvt->attached.clear();
}

// "First" is the first in the table's order, which follows control blocks rather than connection
// time, so it need not be the oldest client. Null when nobody is connected.
RefPtr<MessageWriter> WebsocketServer::getWriterForFirstConnection() {
    std::lock_guard<std::recursive_mutex> lock(_pvt->tableLock);
    if (_pvt->open.empty()) {
        return RefPtr<MessageWriter>();
    }
    return RefPtr<MessageWriter>(new WebsocketWriterEx(_pvt, _pvt->open.begin()->first));
}

// Returned even when no client is connected; sending through it then does nothing.
RefPtr<MessageWriter> WebsocketServer::getBroadcaster() {
    return RefPtr<MessageWriter>(new WebsocketBroadcaster(_pvt));
}

// Null when no open connection has attached with this id. The writer is bound to the connection
// found now and does not follow the id if another connection takes it over later.
RefPtr<MessageWriter> WebsocketServer::getWriterForClient(int64_t websocketId) {
    std::lock_guard<std::recursive_mutex> lock(_pvt->tableLock);
    auto found = _pvt->attached.find(websocketId);
    if (found == _pvt->attached.end()) {
        return RefPtr<MessageWriter>();
    }
    return RefPtr<MessageWriter>(new WebsocketWriterEx(_pvt, found->second));
}

}  // namespace ZT
