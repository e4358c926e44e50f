#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/MessageWriter.h"

namespace ZT {

class HttpConnection;

// The single reply of one HTTP request. Content is collected until closeMessage (or the
// writer's destruction) hands the reply to the connection: 200 with the content, unless an
// error was set. Error codes reach the wire as 400, 401, 403 or 500; any other as 404.
class HttpResponseWriter : public MessageWriter {
  public:
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string content;
    };

    explicit HttpResponseWriter(std::shared_ptr<HttpConnection> connection);
    ~HttpResponseWriter() override;

    using MessageWriter::addToMessage;
    void setError(EServerError status) override;
    void addToMessage(const std::string& text) override;
    bool isValid() override;
    void closeMessage() override;
    void getChannelAttributes(ResponderChannelAttribs& attributes) override;
    void setMimeType(const std::string& mimeType) override;
    void setShouldAllowCaching(bool allow) override;

    // "HTTP/1.0 <code> <reason>" for the statuses this server sends; the 500 line otherwise.
    static std::string StatusLine(int status);
    // The page an error reply carries when the handler wrote no content of its own.
    static std::string StockBody(int status);

  private:
    std::shared_ptr<HttpConnection> _connection;
    bool _errorSet = false;
    std::string _mimeType = "text/html";
    bool _allowCaching = false;
    Reply _reply;
};

}  // namespace ZT
