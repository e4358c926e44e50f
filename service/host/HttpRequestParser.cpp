/*
 * Drives http-parser over the bytes of one request and gathers its callbacks into an
 * HttpServerRequest. feed passes each block to the parser, whose static callbacks find their Impl
 * through parser.data, join split pieces and move state on. The request object is made when the
 * message begins, receives its headers pair by pair as they are known to be complete, and gets its
 * body and final method only at the end. feed then reads the outcome from state or, failing that,
 * from the parser's error code; once state has left kNeedMore the parser is not run again.
 */
#include "service/host/HttpRequestParser.h"

#include <http_parser.h>

#include "foundation/StringUtils.h"
#include "service/host/HttpServerRequest.h"

namespace ZT {

namespace {
// Returned from the headers callback to stop the parser (0, 1 and 2 mean "go on").
constexpr int kStopParser = 3;
constexpr const char* kTransportHeaderPrefix = "zt.";

// The kind of piece that came last. http-parser hands over pieces without marking the end of an
// item, so a change of kind is what shows that the previous name or value is finished.
enum class LastCallback { kNone, kUrl, kField, kValue };
}  // namespace

struct HttpRequestParser::Impl {
    explicit Impl(size_t limit) : maxBodyBytes(limit) {
        http_parser_init(&parser, HTTP_REQUEST);
        // The callbacks receive only the http_parser pointer, so it has to lead back to this
        // object. The Impl must therefore stay at one address while the parser is in use.
        parser.data = this;
        http_parser_settings_init(&settings);
        settings.on_message_begin = &Impl::onMessageBegin;
        settings.on_url = &Impl::onUrl;
        settings.on_header_field = &Impl::onHeaderField;
        settings.on_header_value = &Impl::onHeaderValue;
        settings.on_headers_complete = &Impl::onHeadersComplete;
        settings.on_body = &Impl::onBody;
        settings.on_message_complete = &Impl::onMessageComplete;
    }

    static Impl& of(http_parser* parser) { return *static_cast<Impl*>(parser->data); }

    static int onMessageBegin(http_parser* parser) {
        Impl& self = of(parser);
        self.headerName.clear();
        self.headerValue.clear();
        self.target.clear();
        self.last = LastCallback::kNone;
        // The message begins at its first byte, before the request line has been read, so method
        // and version are provisional here; onMessageComplete sets the final ones.
        self.request = RefPtr<HttpServerRequest>(new HttpServerRequest(
            static_cast<_zt_server_request_methods>(parser->method), parser->http_major,
            parser->http_minor));
        return 0;
    }

    // http-parser may hand one item over in several pieces (a read ends inside it): pieces of
    // the same item are joined.
    static int onUrl(http_parser* parser, const char* at, size_t length) {
        Impl& self = of(parser);
        if (self.last != LastCallback::kUrl) {
            self.target.clear();
        }
        self.target.append(at, length);
        self.last = LastCallback::kUrl;
        return 0;
    }

    static int onHeaderField(http_parser* parser, const char* at, size_t length) {
        Impl& self = of(parser);
        if (self.last != LastCallback::kField) {
            // A field piece that follows a value piece means the previous pair is complete. With
            // "Ho", "st" and then the value "a", the second piece finds kField and is appended,
            // giving "Host"; the next field piece stores Host with "a" and starts a new name.
            self.storeHeader();
            self.headerName.clear();
        }
        self.headerName.append(at, length);
        self.last = LastCallback::kField;
        return 0;
    }

    static int onHeaderValue(http_parser* parser, const char* at, size_t length) {
        Impl& self = of(parser);
        if (self.last != LastCallback::kValue) {
            self.headerValue.clear();
        }
        self.headerValue.append(at, length);
        self.last = LastCallback::kValue;
        return 0;
    }

    static int onHeadersComplete(http_parser* parser) {
        Impl& self = of(parser);
        // The last header has no following field to trigger its storing, so it is stored here.
        self.storeHeader();
        // An announced length over the limit is refused before body bytes are collected; a length
        // equal to the limit passes. A chunked body announces no length and is measured in onBody
        // instead.
        if ((parser->flags & F_CONTENTLENGTH) != 0 && parser->content_length > self.maxBodyBytes) {
            self.state = State::kTooLarge;
            return kStopParser;
        }
        return 0;
    }

    static int onBody(http_parser* parser, const char* at, size_t length) {
        Impl& self = of(parser);
        if (!self.request) {
            return 1;
        }
        std::string& content = self.body;
        // The body never grows past the limit, so this subtraction cannot wrap, whereas adding
        // length to the size could. With a limit of 10 and 8 bytes held, a piece of 3 is refused
        // because 3 > 2.
        if (length > self.maxBodyBytes - content.size()) {
            self.state = State::kTooLarge;
            return 1;
        }
        content.append(at, length);
        return 0;
    }

    static int onMessageComplete(http_parser* parser) {
        Impl& self = of(parser);
        if (!self.request) {
            return 1;
        }
        self.request->setVersion(parser->http_major, parser->http_minor);
        self.request->setAction(static_cast<_zt_server_request_methods>(parser->method));
        self.request->setContent(self.body);
        self.body.clear();
        // feed looks at state before the parser's error code, so the pause that follows is not
        // mistaken for a failure.
        self.state = State::kComplete;
        // One request per connection: whatever follows is not parsed.
        http_parser_pause(parser, 1);
        return 0;
    }

    void storeHeader() {
        // Only a pair whose value has arrived is stored. The first field of a request comes here
        // with kNone and has nothing to store.
        if (last != LastCallback::kValue || !request) {
            return;
        }
        // The comparison covers the first three characters of the lower-cased name: "ZT.User" is
        // dropped, while "ztx" and names shorter than the prefix are kept.
        if (LowerAscii(headerName).compare(0, 3, kTransportHeaderPrefix) != 0) {
            request->setHeader(headerName, headerValue);
        }
        headerName.clear();
        headerValue.clear();
    }

    http_parser parser{};
    http_parser_settings settings{};
    const size_t maxBodyBytes;
    State state = State::kNeedMore;
    LastCallback last = LastCallback::kNone;
    std::string target;
    std::string headerName;
    std::string headerValue;
    std::string body;
    RefPtr<HttpServerRequest> request;
};

HttpRequestParser::HttpRequestParser(size_t maxBodyBytes)
    : _impl(std::make_unique<Impl>(maxBodyBytes)) {}

HttpRequestParser::~HttpRequestParser() = default;

HttpRequestParser::State HttpRequestParser::feed(const char* data, size_t length) {
    // http-parser takes a call with length 0 as the end of the input, so an empty block must not
    // reach it.
    if (_impl->state != State::kNeedMore || length == 0) {
        return _impl->state;
    }
    const size_t parsed = http_parser_execute(&_impl->parser, &_impl->settings, data, length);
    // A callback that stopped the parser has left an error code as well. The state it set says
    // more precisely what happened, so it is checked first.
    if (_impl->state != State::kNeedMore) {
        return _impl->state;
    }
    const http_errno error = HTTP_PARSER_ERRNO(&_impl->parser);
    // An upgrade request stops the parser before its message ends; this server speaks no other
    // protocol on the connection.
    if ((error != HPE_OK && error != HPE_PAUSED) || _impl->parser.upgrade != 0 || parsed == 0) {
        _impl->state = State::kInvalid;
    }
    return _impl->state;
}

HttpRequestParser::State HttpRequestParser::getState() const {
    return _impl->state;
}

const std::string& HttpRequestParser::getTarget() const {
    return _impl->target;
}

RefPtr<HttpServerRequest> HttpRequestParser::takeRequest() {
    if (_impl->state != State::kComplete) {
        return RefPtr<HttpServerRequest>();
    }
    // state stays kComplete after the hand-over, so getState and getTarget still answer, while a
    // second call finds an empty pointer.
    RefPtr<HttpServerRequest> request = _impl->request;
    _impl->request.reset();
    return request;
}

std::ostream& operator<<(std::ostream& out, const HttpServerRequest& request) {
    out << "uri: '" << request.getUrl().getUrlString() << "' " << request.getMajorVersion() << "."
        << request.getMinorVersion() << " method: " << static_cast<int>(request.getAction())
        << "  ";
    bool first = true;
    for (const auto& header : request.getHeaders()) {
        out << (first ? "headers: " : ", ") << "{ " << header.first << " : " << header.second
            << " } ";
        first = false;
    }
    out << " Body: [ " << request.getContent() << " ]  " << " ] ";
    return out;
}

}  // namespace ZT
