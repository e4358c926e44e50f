/*
 * Answers requests about the running service and writes client lines into its log. A GET collects
 * its answer from the server object and the database schema version. A posted line is parsed while
 * the request is handled, then copied into a job that filters it by level, asks the throttle and
 * writes it. The component check and the text clean-up run in that job, just before the line
 * reaches log4cpp, so the reply reports neither a dropped line nor a shortened one.
 */
#include "service/resources/qvo/ServiceResource.h"

#include <cstdio>
#include <ctime>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "model/QVErrorResponse.h"
#include "model/Version.h"
#include "service/database/Database.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselServer.h"
#include "service/resources/qvo/QVServiceInfoResponse.h"

namespace Plenora {

namespace {

constexpr const char* kLogPartName = ZT::ServicePaths::Qvo::Service::kLog;
constexpr const char* kErrorDomain = "service";
constexpr const char* kLogPostError = "service.log.post-error";
constexpr const char* kNoJsonPayload = "no json payload";

// The log4cpp priority of a level name, compared exactly; false for any other text.
bool priorityForLevel(const std::string& level, log4cpp::Priority::Value& priority) {
    // Names must match in full and in case: "warning" gives WARN, while "warn" or "Warning" match
    // nothing and leave the caller's priority untouched.
    static const struct {
        const char* name;
        log4cpp::Priority::Value priority;
    } kLevels[] = {
        {"debug", log4cpp::Priority::DEBUG},   {"info", log4cpp::Priority::INFO},
        {"warning", log4cpp::Priority::WARN},  {"error", log4cpp::Priority::ERROR},
        {"critical", log4cpp::Priority::CRIT},
    };
    for (const auto& entry : kLevels) {
        if (level == entry.name) {
            priority = entry.priority;
            return true;
        }
    }
    return false;
}

// UTF-8 continuation bytes have the top bits 10: 0x82 & 0xC0 is 0x80, whereas the lead byte 0xC3
// gives 0xC0.
bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

ServiceResource::ServiceResource(ZT::TesselServer& server) : _server(server) {
    RefPtr<ZT::BasicServerHandlerPart> log(new ZT::BasicServerHandlerPart(kLogPartName));
    // The lambda keeps a bare pointer to this resource, so the part must not be called once the
    // resource is gone.
    log->setPostHandler(
        [this](const RefPtr<ZT::ServerRequest>& request) { return handleLogPost(request); });
    addHandler(log);
}

ServiceResource::~ServiceResource() = default;

int16_t ServiceResource::handleGetRequest(const RefPtr<ZT::ServerRequest>& request) {
    QVServiceInfoResponse info;
    info.appVersion = ZT::TesselServer::getServerVersion().GetLegacyVersionString();
    info.apiVersion = kApiVersion;
    info.dbSchemaVersion = ZTL::Database::GetCurrentSchemaVersion();
    info.serviceVariation = _server.getServiceVariation();
    info.webservicePort = _server.getHttpPort();
    const int64_t started = _server.getStartTime();
    // Both times are in whole seconds: started at 1000 and asked at 1090 gives 90. A start time of
    // 0 or less counts as not started and gives 0, not the seconds since 1970.
    info.uptime = started > 0 ? static_cast<int64_t>(std::time(nullptr)) - started : 0;
    info.platform = kPlatform;
    info.buildDate = ZT::TesselServer::kBuildDate;
    info.isWebServiceEnabled = _server.isHttpEnabled();
    if (request->getMessageWriter()) {
        request->respond(info);
    }
    return 0;
}

int16_t ServiceResource::handleLogPost(const RefPtr<ZT::ServerRequest>& request) {
    json::Object content;
    // Without a JSON object nothing is queued; the error record goes to the writer if there is
    // one, and the status is returned either way.
    if (!request->getJsonContent(content)) {
        QVErrorResponse error(kErrorDomain, kLogPostError, kNoJsonPayload);
        if (const RefPtr<ZT::MessageWriter>& writer = request->getMessageWriter()) {
            writer->addToMessage(error);
            writer->setError(kBadRequest);
        }
        return kBadRequest;
    }
    QVServiceLogRequest line;
    line.initWithJsonObject(content);
    // The peer is taken from the request now, because the job may run after the request has been
    // dealt with. The job therefore holds copies of the line and the peer and no reference to the
    // request.
    const ZT::RequestPeer writer(*request);
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([line, writer]() {
                                                writeLogLine(line, writer);
                                                return ZT::eJobSuccess;
                                            }),
                                            0);
    return 0;
}

std::string ServiceResource::clientLineText(const QVServiceLogRequest& request,
                                            const ZT::RequestPeer& writer) {
    const std::string uid = writer.isKnown() ? std::to_string(writer.getUid()) : std::string("?");
    // A name such as "a b:" fails the check and is replaced, so the client cannot put a space or a
    // colon into the part before the separator.
    const std::string component =
        isValidComponentName(request.componentName) ? request.componentName : kDefaultCategory;
    // With shouldEncrypt set the message itself is left out of the log and the fixed text stands
    // in for it.
    return "uid " + uid + " " + component + ": " +
           sanitizeLogText(request.shouldEncrypt ? kRedactedText : request.message);
}

void ServiceResource::writeLogLine(const QVServiceLogRequest& request,
                                   const ZT::RequestPeer& writer) {
    log4cpp::Priority::Value priority = log4cpp::Priority::NOTSET;
    // An unknown level drops the line without a trace; the client has had its success reply by the
    // rules of handleLogPost.
    if (!priorityForLevel(request.logLevel, priority)) {
        return;
    }
    log4cpp::Category& category = log4cpp::Category::getInstance(kClientCategory);
    // This check comes before the throttle, so lines below the category's level are not put to
    // admit() at all.
    if (!category.isPriorityEnabled(priority)) {
        return;
    }
    uint64_t dropped = 0;
    if (!ZT::PeerLogThrottle::getInstance().admit(writer, dropped)) {
        return;
    }
    // The count of lines dropped earlier is logged first and at this line's priority, so the gap
    // shows up in the log ahead of the line that follows it.
    if (dropped > 0) {
        category.log(priority, ZT::PeerLogThrottle::droppedLine(writer, dropped));
    }
    category.log(priority, clientLineText(request, writer));
}

bool ServiceResource::isValidComponentName(const std::string& name) {
    if (name.empty() || name.size() > kMaxComponentNameBytes) {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string ServiceResource::sanitizeLogText(const std::string& text) {
    std::string out;
    out.reserve(text.size() < kMaxClientLogLineBytes ? text.size() : kMaxClientLogLineBytes);
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Four characters and the terminating null, as in "\x1b" for the escape byte.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
        // Checked after each append, so the text can pass the cap by at most three bytes: a
        // four-byte escape added at 4095 gives 4099, which is trimmed below.
        if (out.size() >= kMaxClientLogLineBytes) {
            break;
        }
    }
    if (out.size() > kMaxClientLogLineBytes) {
        out.resize(kMaxClientLogLineBytes);
    }
    // Never end inside a multi-byte character that the cut split.
    if (out.size() == kMaxClientLogLineBytes) {
        size_t end = out.size();
        size_t lead = end;
        // Steps back over the trailing continuation bytes, so that out[lead - 1] is the byte that
        // should start the last character.
        while (lead > 0 && isUtf8Continuation(out[lead - 1])) {
            --lead;
        }
        if (lead > 0) {
            const unsigned char first = static_cast<unsigned char>(out[lead - 1]);
            // The lead byte tells the length of its character. If the text ends in 0xE2 0x82,
            // three bytes are needed and two are there, so both go and 4094 remain; a complete
            // 0xC3 0xBC at the end stays.
            const size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (end - (lead - 1) < needed) {
                out.resize(lead - 1);
            }
        }
    }
    return out;
}

}  // namespace Plenora
