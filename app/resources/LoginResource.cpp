/*
 * Passes the page's account requests on to the service and writes back what it says. The
 * constructor binds one handler to each sub-resource; a handler logs, then gives queueCall() a
 * lambda, which runs later with a fresh client. A handler's return value says only whether the job
 * was queued, while the service's result reaches the page through the message writer. The queued
 * lambdas take nothing from the resource, but the bound handlers hold a plain this.
 */
#include "app/resources/LoginResource.h"

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/resources/TesselStrand.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/TesselClient.h"
#include "model/SerializableUserAcct.h"
#include "model/UserAccount.h"
#include "model/Utils.h"

namespace ZT {

namespace {

using ServiceCall = std::function<int32_t(ZTL::TesselClient&, SerializableJsonObject&)>;

// The account as the page may see it: everything but its tokens, which stay with the service.
void writeAccount(const SerializableUserAcct& account, SerializableJsonObject& reply) {
    json::Object object;
    account.populateJsonObject(object);
    // The account is serialized in full and then pruned by key, so a token field added to the
    // account must be added to this list too, or it would reach the page.
    for (const char* secret :
         {ZTL::UserAcctBase::kServerTokenKey, ZTL::UserAcctBase::kServerRefreshTokenKey,
          ZTL::UserAcctBase::kUser_zt_servertoken, ZTL::UserAcctBase::kUser_zt_refreshtoken}) {
        // An account need not carry all four keys, and End() must not be erased.
        const auto found = object.Find(secret);
        if (found != object.End()) {
            object.Erase(found);
        }
    }
    // Assigns the json::Object part of the reply, replacing any members it already had.
    static_cast<json::Object&>(reply) = object;
}

// Makes the call on the tessel strand and answers: the reply object on success, the mapped
// status and {} otherwise. A request whose writer has gone gets nothing.
int16_t queueCall(const RefPtr<ServerRequest>& request, ServiceCall call) {
    // The job may run after the caller has let go of the request, so it holds a reference of its
    // own.
    RefPtr<ServerRequest> held = request;
    RefPtr<Job> job = makeLambdaJob([held, call]() {
        SerializableJsonObject reply;
        int32_t result = 0;
        {
            // The inner scope ends the client before the reply is written.
            ZTL::TesselClient client;
            result = call(client, reply);
        }
        // Fetched after the call, because the writer may have gone while the service was working.
        const RefPtr<MessageWriter> writer = held->getMessageWriter();
        if (!writer) {
            return eJobSuccess;
        }
        if (result != 0) {
            writer->setError(LoginResource::TesselClientLoginResponseToServerError(result));
            // A failed call may have left members behind, so they are dropped: a result of 11, for
            // example, gives status 401 and the body {}.
            static_cast<json::Object&>(reply).Clear();
        }
        writer->setMimeType("application/json");
        writer->addToMessage(reply.toJson());
        return eJobSuccess;
    });
    if (!JobManager::getInstance().submitJob(job, kTesselJobPool, kTesselJobStrand, 0)) {
        return ServerResourceHandlerBase::kInternalError;
    }
    // Zero means that the call was queued, not that it succeeded.
    return 0;
}

void submitToAnalytics(const std::string& name, const LoginResource::EventDetails& details) {
    QvAnalytics::QvAnalyticsEvent event(name);
    for (const auto& detail : details) {
        event.detail(detail.first, detail.second);
    }
}

}  // namespace

// An empty sink is replaced by submitToAnalytics(), so emit() can call _events untested; calling
// an empty std::function would throw.
LoginResource::LoginResource(const std::string& name, EventSink events)
    : _name(name),
      _events(events ? std::move(events) : EventSink(submitToAnalytics)),
      _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {
    using Handler = BasicServerHandlerPart::Handler;
    // Fills the slots of methods a part does not serve: the first slot is GET and the third is
    // POST.
    const Handler none;
    addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "logout", none, none, [this](const RefPtr<ServerRequest>& r) { return logout(r); })));
    addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "refresh", none, none, [this](const RefPtr<ServerRequest>& r) { return refresh(r); })));
    addHandler(RefPtr<ServerResourceHandlerBase>(new BasicServerHandlerPart(
        "session", [this](const RefPtr<ServerRequest>& r) { return session(r); })));
}

// The logging component is shared by name, so it stays with the logger.
LoginResource::~LoginResource() = default;

// Zero means no error status. Several results share one status, as 14 and -2 both give 404, and a
// result not listed, such as 42, gives 500.
int16_t LoginResource::TesselClientLoginResponseToServerError(int32_t result) {
    switch (result) {
        case 0:
        case 200:
            return 0;
        case 10:
            return 400;
        case 11:
            return 401;
        case 13:
            return 403;
        case 14:
        case -2:
            return 404;
        case 110:
            return 500;
        case 111:
            return 501;
        case 113:
            return 503;
        default:
            return 500;
    }
}

void LoginResource::emit(const char* event, const char* action) {
    _events(event, {{"action", action}});
}

// The event and the log line come before the service is asked, so they record requests, not
// completed logouts.
int16_t LoginResource::logout(const RefPtr<ServerRequest>& request) {
    emit(kLogoutEvent, "logout");
    _log->log(kLogInfo, "Logout requested");
    // The user is looked up when the job runs, not when the request arrives.
    return queueCall(request, [](ZTL::TesselClient& client, SerializableJsonObject&) {
        return client.LogOutUser(ZTL::Utils::GetUser());
    });
}

int16_t LoginResource::refresh(const RefPtr<ServerRequest>& request) {
    _log->log(kLogInfo, "Session refresh requested");
    emit(kRefreshEvent, "refresh");
    return queueCall(request, [](ZTL::TesselClient& client, SerializableJsonObject& reply) {
        SerializableUserAcct account;
        const int32_t result = client.RefreshUserSession(account, ZTL::Utils::GetUser());
        // The account is copied into the reply only on success; otherwise queueCall() answers with
        // the mapped status.
        if (result == 0) {
            writeAccount(account, reply);
        }
        return result;
    });
}

// Shaped like refresh(), but it asks for the existing session and emits no analytics event.
int16_t LoginResource::session(const RefPtr<ServerRequest>& request) {
    _log->log(kLogInfo, "Session requested");
    return queueCall(request, [](ZTL::TesselClient& client, SerializableJsonObject& reply) {
        SerializableUserAcct account;
        const int32_t result = client.GetUserSession(account, ZTL::Utils::GetUser());
        if (result == 0) {
            writeAccount(account, reply);
        }
        return result;
    });
}

}  // namespace ZT
