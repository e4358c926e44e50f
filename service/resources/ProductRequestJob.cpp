/*
 * Runs request work as a database job and writes the JSON or plain replies for its outcomes.
 * SubmitProductRequestJob wraps the work so that an escaping exception ends in AnswerStatus, and
 * gives the job queue a second callback for work that will not run. The Answer functions fetch the
 * writer from the request and do nothing when it is gone. AnswerStatus and AnswerStatusInBody
 * share one body builder and differ in whether the reply's own status is set too.
 */
#include "service/resources/ProductRequestJob.h"

#include <exception>
#include <utility>

#include "foundation/LoggingComponent.h"
#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/ProductException.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"

namespace ZT {
namespace {

constexpr int16_t kOkStatus = 200;
constexpr int16_t kBadRequestStatus = 400;
constexpr int16_t kInternal = 500;

}  // namespace

void SubmitProductRequestJob(const RefPtr<ServerRequest>& request, std::function<void()> work,
                             LoggingComponent* log) {
    // Both callbacks capture the request, which keeps it alive until the queue drops them. log is
    // captured as a bare pointer, so the component has to outlive the job.
    SubmitDatabaseJob(
        [log, request, work = std::move(work)]() {
            try {
                work();
            } catch (const std::exception& error) {
                PeerLogThrottle::getInstance().log(
                    log, kLogError, RequestPeer(*request),
                    std::string("Error handling request: ") + error.what());
                AnswerStatus(request, kInternal, error.what());
            } catch (...) {
                PeerLogThrottle::getInstance().log(log, kLogError, RequestPeer(*request),
                                                   "Error handling request: unknown exception");
                AnswerStatus(request, kInternal, "unknown exception");
            }
        },
        [request]() { AnswerStatus(request, kInternal, kServiceShuttingDown); });
}

namespace {

void answerStatusObject(const RefPtr<ServerRequest>& request, int16_t status,
                        const std::string& message, bool setReplyStatus) {
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        SerializableJsonObject body;
        body.int32("status", status).string("message", message);
        // With status 404, AnswerStatus marks the reply as 404 and repeats it in the body;
        // AnswerStatusInBody puts 404 in the body alone.
        if (setReplyStatus && status != kOkStatus) {
            writer->setError(status);
        }
        writer->addToMessage(body);
    }
}

}  // namespace

void AnswerStatus(const RefPtr<ServerRequest>& request, int16_t status,
                  const std::string& message) {
    answerStatusObject(request, status, message, true);
}

void AnswerStatusInBody(const RefPtr<ServerRequest>& request, int16_t status,
                        const std::string& message) {
    answerStatusObject(request, status, message, false);
}

void AnswerProductException(const RefPtr<ServerRequest>& request, int16_t status,
                            const ProductException& error) {
    // The writer is held in a local reference so that it stays valid for both calls.
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        writer->setError(status);
        writer->addToMessage(error);
    }
}

void AnswerPlainFailure(const RefPtr<ServerRequest>& request, const std::string& message) {
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        writer->setError(kBadRequestStatus);
        writer->addToMessage(message);
    }
}

}  // namespace ZT
