#pragma once

namespace SX_2_3 {

// A connection to a renderer process that paints a bridge view remotely. A view's Config only
// carries it to the remote adapter; the remote view library provides the connection itself.
class SxClientConnection {
  public:
    SxClientConnection() = default;
    virtual ~SxClientConnection() = default;
    SxClientConnection(const SxClientConnection&) = delete;
    SxClientConnection& operator=(const SxClientConnection&) = delete;
};

}  // namespace SX_2_3
