#pragma once

#include <cstdint>
#include <string>

namespace picojson {
class value;
}  // namespace picojson

// The signed session a client holds: its id goes into the header of every request sent with it,
// and its key and IV encrypt the bodies.
class TesselAuthSession {
  public:
    // Fills the record from the session message; false when a key is missing or mistyped.
    // Key and IV that do not decode are left empty.
    bool initWithValue(const picojson::value& value);

    uint64_t getConnectionId() const { return _connectionId; }
    const std::string& getApiVersion() const { return _apiVersion; }
    int32_t getHttpPort() const { return _httpPort; }
    int32_t getWsPort() const { return _wsPort; }
    const std::string& getServerVersion() const { return _serverVersion; }
    const std::string& getBuildStamp() const { return _buildStamp; }
    const std::string& getKey() const { return _key; }
    const std::string& getIV() const { return _iv; }

    // For sessions made in place (tests, the service's own calls).
    void set(uint64_t connectionId, const std::string& key, const std::string& iv) {
        _connectionId = connectionId;
        _key = key;
        _iv = iv;
    }

  protected:
    // The service's record fills every field (see the service host's TesselAuthSessionEx).
    uint64_t _connectionId = 0;
    std::string _apiVersion;
    int32_t _httpPort = 0;
    int32_t _wsPort = 0;
    std::string _serverVersion;
    std::string _buildStamp;
    std::string _key;
    std::string _iv;
};
