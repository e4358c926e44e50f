#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class LoggingComponent;

// The signed-in account of the machine user, for the page: "logout" (POST), "refresh" (POST)
// and "session" (GET) below the resource's name. Each forwards one call to the service on the
// tessel strand and answers with the mapped status. Replies never carry the account's tokens.
class LoginResource : public ServerResourceHandlerBase {
  public:
    using EventDetails = std::vector<std::pair<std::string, std::string>>;
    // Records an analytics event; the default submits it to the application's analytics.
    using EventSink = std::function<void(const std::string& name, const EventDetails& details)>;

    static constexpr const char* kLogComponent = "Login";
    static constexpr const char* kLogoutEvent = "net.veltro.app-manager.account.logout";
    static constexpr const char* kRefreshEvent = "net.veltro.app-manager.account.refresh";

    explicit LoginResource(const std::string& name, EventSink events = EventSink());
    ~LoginResource() override;

    const char* getResourceName() const override { return _name.c_str(); }

    // The reply status of a client-library result of an account call, 0 for none.
    static int16_t TesselClientLoginResponseToServerError(int32_t result);

  private:
    int16_t logout(const RefPtr<ServerRequest>& request);
    int16_t refresh(const RefPtr<ServerRequest>& request);
    int16_t session(const RefPtr<ServerRequest>& request);
    void emit(const char* event, const char* action);

    std::string _name;
    EventSink _events;
    LoggingComponent* _log;
};

}  // namespace ZT
