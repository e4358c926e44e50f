#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/InterfaceStore.h"
#include "service/host/EndpointConfigSource.h"

namespace ZT {
namespace test {

// Stands in for the server object's endpoint configuration while it lives: replaces the
// registered EndpointConfigSource with one whose configuration the test sets, and puts the
// default back when it goes.
class FakeEndpointConfig {
  public:
    explicit FakeEndpointConfig(const std::string& variation = "production")
        : _state(std::make_shared<State>()) {
        setVariation(variation);
        GetEndpointConfigSource();  // the default entry exists before it is replaced
        GetInterfaceStore().unregisterInterface(InterfaceIdOf<EndpointConfigSource>());
        std::shared_ptr<State> state = _state;
        RegisterInterfaceLazy<EndpointConfigSource, Source>([state] { return new Source(state); });
    }
    ~FakeEndpointConfig() {
        GetInterfaceStore().unregisterInterface(InterfaceIdOf<EndpointConfigSource>());
        RegisterServerEndpointConfigSource();
    }
    FakeEndpointConfig(const FakeEndpointConfig&) = delete;
    FakeEndpointConfig& operator=(const FakeEndpointConfig&) = delete;

    void setVariation(const std::string& variation) {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->config.serviceVariation = variation;
    }

    // The token the link requests of payload downloads carry.
    void setAuthToken(const std::string& token) {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->config.authToken = token;
    }

    // The web site's address the signed configuration names.
    void setStoreUrl(const std::string& url) {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->config.urlStore = url;
    }

  private:
    struct State {
        std::mutex mutex;
        Plenora::EndpointConfig config;
    };
    class Source : public EndpointConfigSource {
      public:
        explicit Source(std::shared_ptr<State> state) : _state(std::move(state)) {}
        Plenora::EndpointConfig getEndpointConfig() const override {
            std::lock_guard<std::mutex> lock(_state->mutex);
            return _state->config;
        }

      private:
        std::shared_ptr<State> _state;
    };
    std::shared_ptr<State> _state;
};

}  // namespace test
}  // namespace ZT
