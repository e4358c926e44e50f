#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/Url.h"
#include "messaging/MessageWriter.h"
#include "messaging/ResourceSelector.h"

class Serializable;
namespace json {
class Object;
}  // namespace json

namespace ZT {

// The action of a request; the same numbers travel as "actionType" on the service socket.
enum _zt_server_request_methods : int32_t {
    eServerRequestDelete = 0,
    eServerRequestGet = 1,
    eServerRequestPost = 3,
    eServerRequestUpdate = 4,
};

// An object that a handler attaches to a request on the way down; the request deletes it.
class ServerResourceHolder {
  public:
    virtual ~ServerResourceHolder() = default;
};

// One incoming request, whatever the transport: URL, action, body and the writer of its single
// reply. The path components are consumed with a cursor as the resource tree walks down.
class ServerRequest {
  public:
    explicit ServerRequest(_zt_server_request_methods action);
    ServerRequest(const Url& url, _zt_server_request_methods action, const std::string& content);
    virtual ~ServerRequest();
    // The content as a JSON object; false when it is empty or does not parse.
    virtual bool getJsonContent(json::Object& object) const;
    ServerRequest(const ServerRequest&) = delete;
    ServerRequest& operator=(const ServerRequest&) = delete;

    _zt_server_request_methods getAction() const { return _action; }
    void setAction(_zt_server_request_methods action) { _action = action; }
    const Url& getUrl() const { return _url; }
    // Splits the new URL again and rewinds the cursor.
    void setUrl(const Url& url);
    void setUrl(Url&& url);
    const std::string& getContent() const { return _content; }
    void setContent(const std::string& content) { _content = content; }
    void setContent(std::string&& content) { _content = std::move(content); }
    const std::vector<std::string>& getPathComponents() const { return _pathComponents; }

    const RefPtr<MessageWriter>& getMessageWriter() const { return _messageWriter; }
    void setMessageWriter(const RefPtr<MessageWriter>& writer) { _messageWriter = writer; }

    // Appends text to the reply without closing it; the transport must have set a writer.
    void respond(const std::string& text);
    void respond(const Serializable& object);

    // Takes ownership of the holder; a holder already under the name is deleted.
    void addResource(const std::string& name, ServerResourceHolder* holder);
    bool hasResource(const std::string& name) const;
    ServerResourceHolder* getResource(const std::string& name) const;

    // The text of the exception that failed the request in the resource tree, the innermost one
    // first; empty when none did. Transports that may show it (the bridge to its own page) do.
    const std::string& getFailureText() const { return _failureText; }
    void setFailureText(const std::string& text) { _failureText = text; }

    std::map<std::string, std::string>& getHeaders() { return _headers; }
    const std::map<std::string, std::string>& getHeaders() const { return _headers; }
    void setHeader(const std::string& name, const std::string& value) { _headers[name] = value; }

    // The token of an "Authorization: Bearer ..." header, else the "accessToken" query parameter.
    std::string getAuthBearerToken();

    bool atEndpoint() const;
    void advanceToNextComponent();
    // The current component, advancing past it; false at the end.
    bool atPathComponent(std::string& component);
    // A component that contains "." (a file-like name), advancing past it.
    bool atNamedResourceIdentifier(std::string& name);
    // Reads the current component as an id, an id list ("1+2+3") or a UUID, advancing past it;
    // otherwise a default selector and the cursor stays. A list with an empty or out-of-range
    // part throws boost::bad_lexical_cast.
    std::unique_ptr<ResourceSelector> atResourceSelector();

  private:
    void splitUrl();

    Url _url;
    std::vector<std::string> _pathComponents;
    size_t _cursor = 0;
    _zt_server_request_methods _action;
    RefPtr<MessageWriter> _messageWriter;
    std::map<std::string, std::unique_ptr<ServerResourceHolder>> _resources;
    std::string _content;
    std::map<std::string, std::string> _headers;
    std::string _failureText;
};

}  // namespace ZT
