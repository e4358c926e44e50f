// The parts that start or change tasks: "remove", "query_uninstall_steps", "uninstall",
// "cancel", "download", "deploy", "checkforupdate" and "mark_uninstalled".
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/UserController.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/catalogue/TesselProductData.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/host/TesselClientSession.h"
#include "service/resources/ProductRequestJob.h"
#include "service/resources/ProductRequestReaders.h"
#include "service/resources/ProductResource.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/UninstallRequest.h"
#include "service/tasks/TaskStartLimiter.h"
#include "service/tasks/TesselTaskRecord.h"
#include "service/tasks/controller/TaskController.h"

namespace ZT {
namespace {

using TaskRecord = RefPtr<TesselTaskRecord>;

// Reads the uninstall request of "query_uninstall_steps" and "uninstall" (and the client
// session, when asked) from a body that is a JSON object. False when the request is unusable;
// what the readers throw reaches the caller.
bool readUninstallBody(const RefPtr<ServerRequest>& request, UninstallRequest& uninstall,
                       TesselClientSession* session) {
    // Returns the uninstall request's own verdict. The session is still filled when that verdict
    // is false, and the session's result is not reported, so a caller cannot learn from here
    // whether it read. If the uninstall reader throws, the session is not touched.
    json::Object body;
    if (!request->getJsonContent(body)) {
        return false;
    }
    const bool read = uninstall.initWithJsonObject(body);
    if (session != nullptr) {
        session->initWithJsonObject(body);
    }
    return read;
}

// {"status": 200, "message": message, "taskRecord": {...}}.
void answerTaskRecord(const RefPtr<ServerRequest>& request, const TesselTaskRecord& record,
                      const char* message) {
    // Takes the record by reference, so a caller holding a RefPtr must rule out null before it
    // dereferences the pointer; both callers do.
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        SerializableJsonObject reply;
        reply.int32("status", ProductResource::kOk).string("message", message).object("taskRecord",
                                                                                       record);
        writer->addToMessage(reply);
    }
}

// The download part's failure: 400 (or the given status) {"reason": text}.
void answerDownloadFailure(const RefPtr<ServerRequest>& request, int16_t status,
                           const std::string& reason) {
    // The status goes on the writer and the reason into the body. Callers in the handler itself
    // therefore return 0 afterwards, leaving the status set here as the outcome.
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        writer->setError(status);
        SerializableJsonObject reply;
        reply.string("reason", reason);
        writer->addToMessage(reply);
    }
}

// Looks up the machine user's active account, then hands the deployment to the task
// controller; `done` gets the record, `failed` the message of whichever step failed.
template <typename Done, typename Failed>
void startDeployment(const std::string& machineUser, const RefPtr<DeploymentRequest>& deployment,
                     Done done, Failed failed) {
    // The deployment reaches the task controller only after the account look-up has succeeded. The
    // inner chain is not returned to the outer one, so each has its own failure handler, and both
    // end in `failed`. `done` and `failed` are copied into the lambdas and must own what they use,
    // as callers do by capturing the request's RefPtr. `done` may be given a null record and has
    // to check for it.
    UserController::getInstance()
        .queryActiveUserAccount(machineUser)
        ->then([deployment, done, failed](const TesselUserAccount& account) {
            TaskController::getInstance()
                .deployContent(deployment, account)
                ->then(done)
                ->failure([failed](PromiseError error) { failed(error.message); });
        })
        ->failure([failed](PromiseError error) { failed(error.message); });
}

}  // namespace

ProductResource::Part ProductResource::makeProductChangePart(const char* name,
                                                             ProductChange change,
                                                             const char* failurePrefix) {
    // `failurePrefix` is kept as a bare pointer and read later, inside the job, so it must point
    // to text that lives as long as the part. Both callers comply: one passes a string literal,
    // the other null.
    return makePart(name, [this, change, failurePrefix](const RefPtr<ServerRequest>& request)
                              -> int16_t {
        // The database says what is installed, and the change deletes install receipts as root:
        // only the helper and the uninstaller, which run privileged, change it.
        if (!RequestPeer(*request).isPrivileged()) {
            return kForbidden;
        }
        TesselProductData product;
        // Only a product that is present but does not read stops here. A missing body passes with
        // an empty product, which the controller then refuses with its own exception.
        if (!ReadOptionalProduct(*request, product)) {
            return kBadRequest;
        }
        // The product is captured by value because the job may run after this handler has returned
        // and its locals are gone.
        SubmitProductRequestJob(request, [this, request, product, change, failurePrefix]() {
            try {
                (ProductController::getInstance().*change)(product);
            } catch (const ProductException& error) {
                // A null prefix silences the log only; the client gets the exception's answer
                // either way.
                if (failurePrefix != nullptr) {
                    logError(request, std::string(failurePrefix) + "\n" + error.toJson());
                }
                const bool missing = error.key() == ProductException::kProductMissing;
                AnswerProductException(request, missing ? kNotFound : kBadRequest, error);
                return;
            }
            // Reached only when the change went through, since the catch block above returns after
            // answering.
            if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
                writer->addToMessage(product);  // as received, not the stored row
            }
        }, _log);
        return 0;
    });
}

ProductResource::Part ProductResource::_configureRemoveProductData() {
    using ServicePaths::Tessel::Products::kRemove;
    return makeProductChangePart(kRemove, &ProductController::removeProductData,
                                 "RemoveProduct failed:");
}

ProductResource::Part ProductResource::_configureMarkProductUninstalled() {
    using ServicePaths::Tessel::Products::kMarkUninstalled;
    // The null prefix means that a failure here is answered but leaves no log line, unlike one of
    // "remove".
    return makeProductChangePart(kMarkUninstalled, &ProductController::markProductUninstalled,
                                 nullptr);
}

// Open to unprivileged peers, since it asks for the steps and starts no task. The peer is recorded
// on the request, so the controller has it at hand.
ProductResource::Part ProductResource::_configureQueryUninstallSteps() {
    using ServicePaths::Tessel::Products::kQueryUninstallSteps;
    return makePart(kQueryUninstallSteps, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        RefPtr<UninstallRequest> uninstall(new UninstallRequest());
        uninstall->setRequestPeer(RequestPeer(*request));
        try {
            // An unusable body is turned into an exception so that it shares the log line below
            // with whatever the readers throw. Neither case ends the handler: the controller is
            // still asked. Only something not derived from std::exception gives 400 here.
            if (!readUninstallBody(request, *uninstall, nullptr)) {
                throw std::runtime_error(kInvalidInputPayload);
            }
        } catch (const std::exception& error) {
            // The controller answers what it makes of the request as read.
            logError(request, std::string("Error handling request: ") + error.what());
        } catch (...) {
            return kBadRequest;
        }
        ProductController::getInstance()
            .queryUninstallationSteps(uninstall)
            ->then([request](const ProductController::UninstallSteps& steps) {
                if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
                    writer->addToMessage(steps);
                }
            })
            ->failure([request](PromiseError error) {
                AnswerStatusInBody(request, kInternalError, error.message);
            });
        return 0;
    });
}

ProductResource::Part ProductResource::_configureUninstallProduct() {
    using ServicePaths::Tessel::Products::kUninstall;
    return makePart(kUninstall, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        // Root deletes the product's files: only the privileged helper asks for that.
        if (!RequestPeer(*request).isPrivileged()) {
            AnswerStatus(request, kForbidden, kUninstallNotPermitted);
            return kForbidden;
        }
        RefPtr<UninstallRequest> uninstall(new UninstallRequest());
        uninstall->setRequestPeer(RequestPeer(*request));
        TesselClientSession session;
        // Stays false when the reader throws a std::exception, so that case falls through to the
        // refusal below. It then leaves two log lines, the reader's text and the general one.
        bool usable = false;
        try {
            usable = readUninstallBody(request, *uninstall, &session);
        } catch (const std::exception& error) {
            logError(request, std::string("Error handling request: ") + error.what());
        } catch (...) {
            return kBadRequest;
        }
        // A task without a product could only fail: none is started.
        if (!usable) {
            logError(request, std::string("Error handling request: ") + kInvalidInputPayload);
            AnswerStatus(request, kBadRequest, kInvalidInputPayload);
            return kBadRequest;
        }
        try {
            // The task controller returns the record directly, not through a promise, so the whole
            // outcome is known and answered before this handler returns.
            const TaskRecord record = TaskController::getInstance().uninstallContent(uninstall, session);
            // A null record is thrown as a runtime_error to share the 500 answer below, and it
            // must not get as far as the dereference in answerTaskRecord.
            if (!record) {
                throw std::runtime_error(kDeployTaskNotConfigured);
            }
            answerTaskRecord(request, *record, kDeployJobSubmitted);
            return 0;
        } catch (const std::invalid_argument& error) {
            // std::invalid_argument derives from std::logic_error, not std::runtime_error, so the
            // two catch clauses do not overlap: bad input gives 400, a failure to start gives 500.
            AnswerStatus(request, kBadRequest, error.what());
            return kBadRequest;
        } catch (const std::runtime_error& error) {
            AnswerStatus(request, kInternalError, error.what());
            return kInternalError;
        }
    });
}

// Works in two passes over the ids: the first only checks permission, the second cancels. With ids
// 3 (the peer's own) and 5 (another user's), the first pass answers 403 at 5 and task 3 keeps
// running.
ProductResource::Part ProductResource::_configureCancelTask() {
    using ServicePaths::Tessel::Products::kCancel;
    return makePart(kCancel, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        std::set<int64_t> ids;
        try {
            // The set drops duplicates and sorts: {"taskId": 7, "taskIds": [9, 7]} gives 7 and 9,
            // each cancelled once. With no ids at all both loops do nothing, and the reply has
            // status 200 and an empty "stoppingTaskIds".
            if (!request->getJsonContent(body) || !ReadCancelTaskIds(body, ids)) {
                return kBadRequest;
            }
        } catch (...) {
            return kBadRequest;
        }
        const RequestPeer peer(*request);
        TaskController& tasks = TaskController::getInstance();
        // A request that names another user's task stops nothing, not even the peer's own.
        for (const int64_t id : ids) {
            if (tasks.checkCancel(id, peer) == TaskController::CancelOutcome::kNotPermitted) {
                PeerLogThrottle::getInstance().log(
                    _log, kLogWarning, peer,
                    "Refused to cancel task " + std::to_string(id) + " of another user");
                AnswerStatus(request, kForbidden, kCancelNotPermitted);
                return kForbidden;
            }
        }
        json::Array stopping;  // ascending, as the set is
        size_t unknown = 0;
        int64_t firstUnknown = 0;
        for (const int64_t id : ids) {
            // Any outcome other than kStopping counts as unknown. Such an id is missing from the
            // reply's list, which is how the client can tell; the status stays 200.
            if (tasks.cancelTaskFor(id, peer) == TaskController::CancelOutcome::kStopping) {
                stopping.Insert(json::Number(static_cast<double>(id)));
            } else if (unknown++ == 0) {
                // The post-increment makes this run for the first unknown id only. If 4, 8 and 9
                // are all unknown, firstUnknown stays 4 and `unknown` ends at 3, so the line reads
                // "4 and 2 more".
                firstUnknown = id;
            }
        }
        // One line per request, however many ids it names.
        if (unknown > 0) {
            PeerLogThrottle::getInstance().log(
                _log, kLogWarning, peer,
                "Asked to remove unknown task with id " + std::to_string(firstUnknown) +
                    (unknown > 1 ? " and " + std::to_string(unknown - 1) + " more" : ""));
        }
        if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
            SerializableJsonObject reply;
            reply.int32("status", kOk).array("stoppingTaskIds", stopping);
            writer->addToMessage(reply);
        }
        return 0;
    });
}

ProductResource::Part ProductResource::_configureDownloadPackage() {
    using ServicePaths::Tessel::Products::kDownload;
    return makePart(kDownload, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        DownloadMembers members;
        try {
            json::Object body;
            // A missing body is not refused here. The members keep their defaults: version
            // criteria "*", empty identifiers, and an empty username, which resolves to the peer's
            // own user.
            if (request->getJsonContent(body)) {
                members = ReadDownloadMembers(body);
            }
        } catch (...) {
            return kBadRequest;
        }
        std::string user;
        if (!machineUserFor(request, members.username, user)) {
            return kForbidden;
        }
        // Asked only after the user check, so a request refused with 403 never reaches the
        // limiter.
        if (!TaskStartLimiter::getInstance().admit(RequestPeer(*request), _log)) {
            answerDownloadFailure(request, TaskStartLimiter::kRefusedStatus,
                                  TaskStartLimiter::kRefusedMessage);
            return 0;
        }
        // The deployment is filled from the named members alone, so other keys of the body have no
        // effect on it. "deploy" differs: there the deployment request reads the whole body
        // itself.
        RefPtr<DeploymentRequest> deployment(new DeploymentRequest());
        deployment->setDeploymentType(DeploymentRequest::kDownload);
        deployment->setIdentifier(members.packageIdentifier);
        deployment->setVersionCriteria(members.criteria);
        deployment->setEventStreamRequestId(members.eventStreamRequestId);
        deployment->setPlatform(members.platform);
        deployment->setRequestPeer(RequestPeer(*request));
        startDeployment(
            user, deployment,
            [request](const TaskRecord& record) {
                const RefPtr<MessageWriter> writer = request->getMessageWriter();
                if (!writer) {
                    return;
                }
                // No record is a failure like the others, not an empty success.
                if (!record) {
                    answerDownloadFailure(request, kBadRequest, kDeployTaskNotConfigured);
                    return;
                }
                // Sends just the task's id, where "deploy" sends the full record.
                SerializableJsonObject reply;
                reply.int32("status", kOk)
                    .string("message", kDownloadJobSubmitted)
                    .int64("taskId", record->getTaskId());
                writer->addToMessage(reply);
            },
            [request](const std::string& reason) {
                // Receives the message of a failed account look-up as well as that of a failed
                // deployment; the client sees the same 400 with a different reason.
                answerDownloadFailure(request, kBadRequest, reason);
            });
        return 0;
    });
}

ProductResource::Part ProductResource::_configureDeployPackage() {
    using ServicePaths::Tessel::Products::kDeploy;
    return makePart(kDeploy, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        TesselClientSession session;
        RefPtr<DeploymentRequest> deployment(new DeploymentRequest());
        bool read = false;
        try {
            json::Object body;
            read = request->getJsonContent(body);
            if (read) {
                // The session's result is not checked on purpose; only `username` is used from it,
                // and an empty one resolves to the peer's own user further down.
                session.initWithJsonObject(body);  // a partial session still names its user
                deployment->initWithJsonObject(body);
            }
        } catch (const std::exception& error) {
            logError(request, std::string("Error handling request: ") + error.what());
            // Needed because `read` is already true when one of the two readers throws. Without
            // the reset, a deployment that was only partly filled would go on to be started.
            read = false;
        } catch (...) {
            return kBadRequest;
        }
        // A body that did not read names nothing to deploy: refused, never started half-read.
        if (!read) {
            AnswerStatus(request, kBadRequest, kInvalidInputPayload);
            return 0;
        }
        std::string user;
        // Must come before the deployment starts, because the resolved user decides whose account
        // it runs with.
        if (!machineUserFor(request, session.username, user)) {
            return kForbidden;
        }
        // Clients read the outcome from the body: the reply status stays as it is.
        if (!TaskStartLimiter::getInstance().admit(RequestPeer(*request), _log)) {
            AnswerStatusInBody(request, TaskStartLimiter::kRefusedStatus,
                               TaskStartLimiter::kRefusedMessage);
            return 0;
        }
        // Set after the body has been read into the deployment, so the peer of this request is
        // what the task controller sees, whatever the body held.
        deployment->setRequestPeer(RequestPeer(*request));
        startDeployment(
            user, deployment,
            [request](const TaskRecord& record) {
                // Tested before the dereference below; a missing record is reported in the body as
                // 500, like a failed account look-up or deployment.
                if (!record) {
                    AnswerStatusInBody(request, kInternalError, kDeployTaskNotConfigured);
                    return;
                }
                answerTaskRecord(request, *record, kDeployJobSubmitted);
            },
            [request](const std::string& message) {
                AnswerStatusInBody(request, kInternalError, message);
            });
        return 0;
    });
}

ProductResource::Part ProductResource::_configureCheckForUpdates() {
    using ServicePaths::Tessel::Products::kCheckForUpdate;
    return makePart(kCheckForUpdate, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        RefPtr<TesselClientSession> session(new TesselClientSession());
        // Decides the path below: only a session that read goes through the user check and the
        // limiter, and only such a session is handed to the controller.
        bool sessionRead = false;
        std::string requestContext;
        try {
            json::Object body;
            if (request->getJsonContent(body)) {
                sessionRead = session->initWithJsonObject(body);
                GetJsonType<json::String>("request_context", requestContext, body);
            }
        } catch (...) {
            return kBadRequest;
        }
        if (sessionRead) {
            // The check looks up the session user's account: the peer's own unless privileged.
            std::string user;
            // The session may name another user, so its name is resolved before the controller
            // sees it.
            if (!machineUserFor(request, session->username, user)) {
                return kForbidden;
            }
            // Stores the resolved name back, so a session that named nobody now carries the peer's
            // own user and the controller need not work it out again.
            session->username = user;
            // Each check runs on after the reply and tells every listener: bounded per user.
            if (!TaskStartLimiter::updateChecks().admit(RequestPeer(*request), _log)) {
                AnswerStatus(request, TaskStartLimiter::kRefusedStatus,
                             TaskStartLimiter::kUpdateChecksRefusedMessage);
                return 0;
            }
        }
        // A session that did not read is passed as null, not as a half-filled object. If the call
        // throws, no reply body is written and the request ends with 500.
        try {
            // The outcome reaches clients as events; nobody waits for the promise.
            ProductController::getInstance().checkForProductUpdates(
                requestContext, sessionRead ? session : RefPtr<TesselClientSession>());
            // Written as soon as the check has been started: status 200 says nothing about whether
            // updates were found. The request context goes back to the client as it was read, and
            // is empty when the request had no body.
            if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
                SerializableJsonObject reply;
                reply.int32("status", kOk).string("requestContext", requestContext);
                writer->addToMessage(reply);
            }
        } catch (...) {
            return kInternalError;
        }
        return 0;
    });
}

}  // namespace ZT
