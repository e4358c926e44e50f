/*
 * Sends three kinds of analytics request to the service and turns what comes back into a value or
 * an error. Each public method fills a record and hands it, with a constant description of its
 * operation, to the shared request template. That template obtains a connection, sends the record
 * as JSON, parses the reply and reads its status. A connection error, a non-zero status and an
 * exception caught while sending or reading all become error responses whose domain is the
 * operation's name.
 */
#include "messaging/client/Analytics.h"

#include <exception>
#include <stdexcept>

#include "messaging/client/AnalyticsRecordsJson.h"
#include "messaging/client/ServiceClientBase.h"

namespace Plenora {

// Holds bare pointers, so an instance must be built from text that outlives it; the three static
// instances below use string constants. They are brace-initialized, so the member order here is
// the order of their texts.
struct Analytics::Operation {
    const char* path;
    const char* name;  // the "errorDomain" of its failures
    const char* invalidReply;
};

namespace {


QVErrorResponse analyticsOperationError(const char* operation, const std::string& overview) {
    QVErrorResponse error;
    error.errorDomain = operation;
    error.overview = overview;
    return error;
}

}  // namespace

// Defined in this source file because its only callers are the three methods below. A new record
// type needs a WriteJson overload, which KXRecordPayload calls to build the body.
template <class Record>
FailableResponse<QvAnalyticsResponse> Analytics::request(const Operation& operation,
                                                         const Record& record) const {
    using Response = FailableResponse<QvAnalyticsResponse>;
    // The downcast is valid only when this object is the Analytics part of a ServiceClientBase;
    // the protected constructor and destructor keep an Analytics from being created on its own.
    // The calls below run on a local copy of the client, not on the const object itself.
    ServiceClientBase client(static_cast<const ServiceClientBase&>(*this));
    const FailableResponse<TesselConnection*> connection = client.getConnection();
    QVErrorResponse error;
    // Only the domain is replaced, so the caller sees which operation failed while the other
    // fields stay as the connection attempt set them.
    if (connection.getError(error)) {
        error.errorDomain = operation.name;
        return Response(error);
    }
    try {
        // The payload keeps a reference to the record, which the calling method holds on its stack
        // until this synchronous call returns.
        const KXRecordPayload<Record> payload(record);
        const std::string reply =
            client.sendUpdate(*connection.getValue(), operation.path, payload);
        // An empty reply skips to the last return and yields the invalidReply text, as does valid
        // JSON such as [] or null. Malformed JSON is thrown instead, so its error carries the
        // parser's own message.
        if (!reply.empty()) {
            picojson::value json;
            const std::string parseError = picojson::parse(json, reply);
            if (!parseError.empty()) {
                throw std::runtime_error(parseError);
            }
            // Anything but an object is no reply at all, rather than a success without status.
            if (json.is<picojson::object>()) {
                QvAnalyticsResponse response;
                // A missing member is no failure by itself: an unread status counts as 0.
                ReadStrict(json, response);
                // The result of ReadStrict is not consulted; the status alone decides. For
                // {"statusCode":7,"statusDescription":"busy"} the reader answers false because
                // "sessionId" is missing, yet 7 and "busy" are stored and become the errorCode and
                // overview of the failure.
                if (response.statusCode == 0) {
                    return make_valid_response(std::move(response));
                }
                QVErrorResponse failure = analyticsOperationError(operation.name, response.statusDescription);
                failure.errorCode = response.statusCode;
                return Response(failure);
            }
        }
    } catch (const TesselConnectionException& failure) {
        error = ServiceClientBase::getErrorResponse(failure);
        error.errorDomain = operation.name;
        return Response(error);
    } catch (const std::exception& failure) {
        return Response(analyticsOperationError(operation.name, failure.what()));
    } catch (...) {
    }
    // Reached after an empty or non-object reply, and after an exception not derived from
    // std::exception, which the empty handler above absorbs.
    return Response(analyticsOperationError(operation.name, operation.invalidReply));
}

FailableResponse<QvAnalyticsResponse> Analytics::initAnalyticsSession(
    const std::string& productId, const std::string& buildType, int64_t major, int64_t minor,
    int64_t bug, int64_t build, const std::string& buildDescription,
    const std::string& hostSignature, const std::string& productLocale) const {
    static const Operation kStart{
        kStartSessionPath, "QvAnalytics.initSession",
        "Invalid response from the service while initializing analytics session"};
    QvAnalyticsSession record;
    record.productId = productId;
    record.buildType = buildType;
    record.versionMajor = major;
    record.versionMinor = minor;
    record.versionBug = bug;
    record.versionBuild = build;
    record.buildDescription = buildDescription;
    record.hostSignature = hostSignature;
    record.productLocale = productLocale;
    // The one field the caller does not supply; it comes from the client base class.
    record.machineUser = ServiceClientBase::getMachineUser();
    return request(kStart, record);
}

FailableResponse<QvAnalyticsResponse> Analytics::submitAnalyticsEvent(
    const std::string& sessionId, const std::string& eventName,
    const std::vector<std::pair<std::string, std::string>>& parameters) const {
    static const Operation kStore{
        kStoreEventPath, "QvAnalytics.submitEvent",
        "Invalid response from the service while submitting analytics event"};
    QvoAnalyticsEvent record;
    record.sessionId = sessionId;
    record.eventName = eventName;
    record.parameters.reserve(parameters.size());
    for (const auto& pair : parameters) {
        record.addParameter(pair.first, pair.second);
    }
    return request(kStore, record);
}

FailableResponse<QvAnalyticsResponse> Analytics::endAnalyticsSession(
    const std::string& sessionId, const EndSessionParams& params) const {
    static const Operation kEnd{
        kEndSessionPath, "QvAnalytics.endSession",
        "Invalid response from the service while ending analytics session"};
    QvAnalyticsSessionEnd record;
    record.sessionId = sessionId;
    record.leaveSessionOpen = params.leaveSessionOpen;
    record.isPellix = params.isPellix;
    record.pellixFeaturesUsed = params.pellixFeaturesUsed;
    return request(kEnd, record);
}

}  // namespace Plenora
