#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

class ServerListener;
class ServerRequest;

struct ServerHostInfo {
    std::string host;
    std::string scheme;
    uint16_t port = 0;
};

// A server hands every request it has made to its listener.
class ServerBase {
  public:
    ServerBase();
    virtual ~ServerBase();
    ServerBase(const ServerBase&) = delete;
    ServerBase& operator=(const ServerBase&) = delete;

    // Not owned; may be null, and may be set while the server runs.
    virtual void setServerListener(ServerListener* listener);
    virtual ServerListener* getServerListener();
    virtual void sendClientRequest(const RefPtr<ServerRequest>& request);
    virtual bool getServerHostInfo(ServerHostInfo& info) = 0;

    // scheme "://" host [":" port], cached on first use.
    std::string getServerBaseUrl();

  protected:
    void clearServerBaseUrl();

    std::atomic<ServerListener*> _listener;
    std::string _hostName;

  private:
    std::mutex _baseUrlMutex;
    std::string _baseUrl;
};

}  // namespace ZT
