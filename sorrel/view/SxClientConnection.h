#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/view/SxJumpstart.h"

namespace ZT {
class LocalDomainClient;
}  // namespace ZT

namespace SX_2_3 {

// One remote page instance on the renderer server, serving one bridge view. The server assigns
// the id and names the host's two FIFOs and its surface link.
class SxHost {
  public:
    SxHost() = default;
    virtual ~SxHost() = default;
    SxHost(const SxHost&) = delete;
    SxHost& operator=(const SxHost&) = delete;

    int32_t hostId = -1;
    std::string sxId = "remoteJs";
    std::string clientSenderConfig;    // the FIFO this side writes to
    std::string clientReceiverConfig;  // the FIFO this side reads from
    std::string clientSurfaceConfig;   // the socket this side's surface link connects to
    int32_t maxFr = 60;
    bool allowDevTools = true;
};

// The control connection to the renderer server: reaches its socket (starting the server when
// nothing answers), and creates, activates and removes hosts. Only a server running as this
// process's user is spoken to. Every call blocks until the server answers.
class SxClientConnection {
  public:
    using Config = SxJumpstart::Config;

    static constexpr const char* kSocketName = "zt_sx23";
    static constexpr const char* kHostApiPath = "/sx/v1/host";
    // After a launch, the socket is checked this often, this far apart.
    static constexpr int kLaunchPollAttempts = 100;
    static constexpr int kLaunchPollIntervalMs = 100;

    explicit SxClientConnection(const Config& config);
    virtual ~SxClientConnection();
    SxClientConnection(const SxClientConnection&) = delete;
    SxClientConnection& operator=(const SxClientConnection&) = delete;

    // Fills an empty path and a null logger from SxJumpstart's default.
    static void fillStandardSxConfig(Config& config);
    // The server's socket in this system's socket folder.
    static std::string GetSocketPath();

    // 0 when the server answers (launching it first when needed), 1 otherwise.
    virtual int connect();
    // The new host, or empty when the server declined, the reply lacked a key, or connect
    // has not made the client yet.
    virtual RefPtr<SxHost> installHost(const std::string& sxId, int maxFr, bool allowDevTools);
    // 0 done, 1 refused or unanswered, 2 no host.
    virtual int signalHostChannelReady(const RefPtr<SxHost>& host);
    virtual int removeHost(const RefPtr<SxHost>& host);

    const Config& getConfig() const { return _config; }

  protected:
    virtual bool _checkConnection();

  private:
    Config _config;
    RefPtr<ZT::LocalDomainClient> _client;
};

}  // namespace SX_2_3
