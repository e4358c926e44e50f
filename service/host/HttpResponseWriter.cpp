/*
 * Builds the one reply to a request and hands it to the HttpConnection. Text gathers in _reply
 * until closeMessage completes the status and headers and passes the whole on; setError may fix
 * status and headers earlier. _connection doubles as the sign that the reply is still open:
 * closeMessage empties it, after which setError, addToMessage and a further closeMessage do
 * nothing. StatusLine and StockBody draw on one table, so number and reason agree.
 */
#include "service/host/HttpResponseWriter.h"

#include "service/host/HttpConnection.h"

namespace ZT {

namespace {

struct StatusText {
    int status;
    const char* reason;
};

constexpr StatusText kStatuses[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};
constexpr int kResponseInternalError = 500;
constexpr int kResponseNotFound = 404;

const StatusText& lookup(int status) {
    for (const StatusText& text : kStatuses) {
        if (text.status == status) {
            return text;
        }
    }
    // This second look-up ends because the table has a row for 500. Without that row the call
    // would recurse without end.
    return lookup(kResponseInternalError);
}

bool responsePassesThrough(int status) {
    return status == 400 || status == 401 || status == 403 || status == 500;
}

const char kNotFoundPage[] =
    "<html><head><title>Not Found</title><style>"
    "body{background-color:#121212;margin:40px;font-size:12px;color:#e6e6e6;"
    "font-family:Helvetica,Arial,sans-serif}"
    ".bars{display:flex;margin-bottom:24px}.bars div{width:48px;height:6px}"
    "a{color:#CC1E2C}"
    "</style></head><body>"
    "<div class=\"bars\"><div style=\"background-color:#261822\"></div>"
    "<div style=\"background-color:#40152A\"></div>"
    "<div style=\"background-color:#731630\"></div>"
    "<div style=\"background-color:#CC1E2C\"></div></div>"
    "<h1>DIZADODUZAR 404</h1>"
    "<p>The requested resource is unavailable. See the developer <a href=\"/developer\">API</a>"
    " for help.</p></body></html>";

}  // namespace

HttpResponseWriter::HttpResponseWriter(std::shared_ptr<HttpConnection> connection)
    : _connection(std::move(connection)) {}

HttpResponseWriter::~HttpResponseWriter() {
    // A writer dropped without closeMessage still sends its reply; after closeMessage this call
    // does nothing.
    closeMessage();
}

std::string HttpResponseWriter::StatusLine(int status) {
    const StatusText& text = lookup(status);
    // The number comes from the row found and not from the argument, so an unlisted 418 gives
    // "HTTP/1.0 500 Internal Server Error".
    return "HTTP/1.0 " + std::to_string(text.status) + " " + text.reason;
}

std::string HttpResponseWriter::StockBody(int status) {
    if (status == 200) {
        return std::string();
    }
    if (status == kResponseNotFound) {
        return kNotFoundPage;
    }
    const StatusText& text = lookup(status);
    // The 204 page has always read "204 Content"; clients may match it.
    const std::string heading = status == 204 ? std::string("204 Content")
                                              : std::to_string(text.status) + " " + text.reason;
    return std::string("<html><head><title>") + text.reason + "</title></head><body><h1>" +
           heading + "</h1></body></html>";
}

void HttpResponseWriter::setError(EServerError status) {
    if (!_connection) {
        return;
    }
    _errorSet = true;
    // A status such as 503 turns into 404 here, before the stock page is chosen, so page and
    // status line match.
    _reply.status = responsePassesThrough(status) ? status : kResponseNotFound;
    std::string type = _mimeType;
    // Content the handler has already written is kept with its own type. The stock page fills in
    // only when there is none, and it is HTML whatever type was set.
    if (_reply.content.empty()) {
        _reply.content = StockBody(_reply.status);
        type = "text/html";
    }
    // Content-Length must stay the first header, because closeMessage corrects it through
    // headers.front(). The content type is fixed here, so a later setMimeType does not alter an
    // error reply.
    _reply.headers = {{"Content-Length", std::to_string(_reply.content.size())},
                      {"Content-Type", type}};
}

void HttpResponseWriter::addToMessage(const std::string& text) {
    if (_connection) {
        _reply.content += text;
    }
}

bool HttpResponseWriter::isValid() {
    return static_cast<bool>(_connection);
}

void HttpResponseWriter::closeMessage() {
    if (!_connection) {
        return;
    }
    if (_errorSet) {
        // Content added after the error still goes out whole.
        _reply.headers.front().second = std::to_string(_reply.content.size());
    } else {
        _reply.status = 200;
        // max-age counts seconds: 86400 is one day, and 0 makes a stored copy stale at once. Error
        // replies carry no Cache-Control.
        _reply.headers = {{"Content-Length", std::to_string(_reply.content.size())},
                          {"Content-Type", _mimeType},
                          {"Cache-Control", _allowCaching ? "max-age=86400" : "max-age=0"}};
    }
    // Emptying the member before the write means the reply goes out once, and the local pointer
    // keeps the connection alive during the call.
    std::shared_ptr<HttpConnection> connection = std::move(_connection);
    _connection.reset();
    connection->writeReply(std::move(_reply));
}

void HttpResponseWriter::getChannelAttributes(ResponderChannelAttribs& attributes) {
    attributes.encrypted = false;
    attributes.channelKind = "http";
}

void HttpResponseWriter::setMimeType(const std::string& mimeType) {
    _mimeType = mimeType;
}

void HttpResponseWriter::setShouldAllowCaching(bool allow) {
    _allowCaching = allow;
}

}  // namespace ZT
