// The parts that ask the release controller and the other controllers: "availableToInstall",
// "releaseManifest", "installationViability", "queryGuiData" and "queryPushMessages". Their
// replies are written from the promise handlers, each holding the request.
#include <string>
#include <vector>

#include "foundation/InterfaceStore.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "model/PackageManifest.h"
#include "model/QvPushMessages.h"
#include "model/TesselUserAccount.h"
#include "model/Version.h"
#include "service/accounts/UserController.h"
#include "service/catalogue/AvailableProductVersions.h"
#include "service/catalogue/Product.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductInstallationViability.h"
#include "service/catalogue/ReleasesController.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/resources/ProductRequestJob.h"
#include "service/resources/ProductRequestReaders.h"
#include "service/resources/ProductResource.h"
#include "service/tasks/PushMessageQuery.h"

namespace ZT {
namespace {

constexpr const char* kNoPushMessageQuery = "push messages are not available";
constexpr int32_t kGuiProductType = 0;

// The body as the three release parts read it; false when there is none (400, no body).
bool readReleaseQuery(const RefPtr<ServerRequest>& request, ReleaseQueryMembers& members) {
    // A body that throws while being read and a missing body both end as false, so the three
    // callers need a single 400 path. `members` is assigned only once reading has succeeded; on
    // false it still holds its defaults.
    try {
        json::Object body;
        if (!request->getJsonContent(body)) {
            return false;
        }
        members = ReadReleaseQueryMembers(body);
        return true;
    } catch (...) {
        return false;
    }
}

// Writes the serialisable as the reply, when the request still has a writer.
void answerJson(const RefPtr<ServerRequest>& request, const Serializable& reply) {
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        writer->addToMessage(reply);
    }
}

// Every product of type 0, in the controller's order, in the application's full form.
SerializableJsonObject guiData(const std::vector<TesselProductData>& products) {
    // An empty input gives {"products": []}, not a reply without the key. The failure path of
    // queryGuiData relies on this to answer in the usual shape.
    json::Array list;
    for (const TesselProductData& product : products) {
        if (product.data.GetProductType() != kGuiProductType) {
            continue;
        }
        // A fresh object for each product keeps one product's keys out of the next. When
        // populateFullJsonObject returns false the product is left out of the list, rather than
        // sent partly filled.
        json::Object object;
        if (Plenora::Product(product.data).populateFullJsonObject(object)) {
            list.Insert(object);
        }
    }
    SerializableJsonObject reply;
    reply.array("products", list);
    return reply;
}

}  // namespace

// A missing "package_identifier" is not refused here: it reaches the controller as an empty
// string. The handler refuses only an unreadable body and a user the peer may not act for.
ProductResource::Part ProductResource::_configureQueryAvailableVersionsToInstall() {
    using ServicePaths::Tessel::Products::kAvailableToInstall;
    return makePart(kAvailableToInstall, [](const RefPtr<ServerRequest>& request) -> int16_t {
        ReleaseQueryMembers members;
        if (!readReleaseQuery(request, members)) {
            return kBadRequest;
        }
        std::string user;
        // From here on the resolved `user` counts, not members.username, which is empty when the
        // session names nobody.
        if (!machineUserFor(request, members.username, user)) {
            return kForbidden;
        }
        // The handler returns 0 without having written a reply itself; one of the two promise
        // handlers does that. Each captures the RefPtr to the request, which keeps the request
        // alive until the promise settles.
        ReleasesController::getInstance()
            .queryAvailableVersionsToInstall(members.packageIdentifier, user, "")
            ->then([request](const AvailableProductVersions& versions) {
                answerJson(request, versions);
            })
            ->failure([request](PromiseError error) { AnswerPlainFailure(request, error.message); });
        return 0;
    });
}

// Works in two steps: the machine user's active account is looked up first, then the manifest is
// asked for with that account. A failure of either step is answered with that step's message.
ProductResource::Part ProductResource::_configureQueryReleaseManifest() {
    using ServicePaths::Tessel::Products::kReleaseManifest;
    return makePart(kReleaseManifest, [](const RefPtr<ServerRequest>& request) -> int16_t {
        ReleaseQueryMembers members;
        // Either key is enough, but one must be non-empty: {"version": "2.0"} alone gets 400,
        // while {"identifier": "a"} goes on. The body is read first because the test looks at
        // members it fills.
        if (!readReleaseQuery(request, members) ||
            (members.identifier.empty() && members.packageUUID.empty())) {
            return kBadRequest;
        }
        std::string user;
        if (!machineUserFor(request, members.username, user)) {
            return kForbidden;
        }
        UserController::getInstance()
            .queryActiveUserAccount(user)
            ->then([request, members](const TesselUserAccount& account) {
                ReleasesController& releases = ReleasesController::getInstance();
                RefPtr<Promise<PackageManifest>> manifest;
                // The package UUID wins when both keys are given; "identifier" and "version" are
                // then ignored. Only "platform" is used on both paths.
                if (!members.packageUUID.empty()) {
                    manifest =
                        releases.getManifestForRelease(members.packageUUID, account, members.platform);
                } else {
                    // An absent or empty version becomes "*", so {"identifier": "a"} asks with
                    // Version("*") and {"identifier": "a", "version": "2.0"} with Version("2.0").
                    const Version version(members.version.empty() ? "*" : members.version);
                    manifest = releases.getManifestForProductOnPlatform(
                        members.identifier, version, account, members.platform);
                }
                // This lambda returns nothing, so the manifest promise is not joined to the outer
                // chain. It needs a failure handler of its own, or a failed manifest query would
                // leave the request without an answer.
                manifest
                    ->then([request](const PackageManifest& found) { answerJson(request, found); })
                    ->failure([request](PromiseError error) {
                        AnswerPlainFailure(request, error.message);
                    });
            })
            ->failure([request](PromiseError error) { AnswerPlainFailure(request, error.message); });
        return 0;
    });
}

ProductResource::Part ProductResource::_configureDetermineInstallationViability() {
    using ServicePaths::Tessel::Products::kInstallationViability;
    return makePart(kInstallationViability, [](const RefPtr<ServerRequest>& request) -> int16_t {
        ReleaseQueryMembers members;
        // Goes by the flag, not by the text of the UUID, whereas releaseManifest tests whether the
        // text is empty. The package identifier is passed on without a check.
        if (!readReleaseQuery(request, members) || !members.hasPackageUUID) {
            return kBadRequest;
        }
        std::string user;
        if (!machineUserFor(request, members.username, user)) {
            return kForbidden;
        }
        ReleasesController::getInstance()
            .determineInstallationViability(members.packageIdentifier, members.packageUUID, user)
            ->then([request](const ProductInstallationViability& verdict) {
                answerJson(request, verdict);
            })
            ->failure([request](PromiseError error) { AnswerPlainFailure(request, error.message); });
        return 0;
    });
}

ProductResource::Part ProductResource::_configureQueryGuiData() {
    using ServicePaths::Tessel::Products::kQueryGuiData;
    return makePart(kQueryGuiData, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        // Checked before any work: without a writer the product list could not be delivered, so
        // the controller is not asked for it.
        if (!request->getMessageWriter()) {
            logError(request, "Unable to respond to request.");
            return kBadRequest;
        }
        json::Object body;
        try {
            // Nothing in the body is used, yet it must be there and parse; a request without one
            // gets 400 before the products are fetched.
            if (!request->getJsonContent(body)) {
                return kBadRequest;
            }
        } catch (...) {
            return kBadRequest;
        }
        // The client session in the body is read by nothing here.
        LoggingComponent* log = _log;
        ProductController::getInstance()
            .getAllProducts(false)
            ->then([request](const std::vector<TesselProductData>& products) {
                answerJson(request, guiData(products));
            })
            ->failure([request, log](PromiseError error) {
                // Uses the copied `log` pointer instead of `this`, so the handler does not depend
                // on the resource still being there when the promise fails.
                PeerLogThrottle::getInstance().log(
                    log, kLogWarning, RequestPeer(*request),
                    "Failed to get product data when querying GUI data: " + error.message);
                // A failed listing is answered like an empty one, {"products": []}; only the log
                // line above tells the two apart.
                answerJson(request, guiData({}));
            });
        return 0;
    });
}

ProductResource::Part ProductResource::_configureQueryPushMessages() {
    using ServicePaths::Tessel::Products::kQueryPushMessages;
    return makePart(kQueryPushMessages, [this](const RefPtr<ServerRequest>& request) -> int16_t {
        logInfo(request, "Querying push messages...");
        using Messages = RefPtr<Plenora::QvPushMessages>;
        // The query is looked up on each request, and a null result is expected. It becomes a
        // rejected promise below, so a missing query takes the same logging path as one that
        // failed.
        auto* query = static_cast<PushMessageQuery*>(
            GetInterfaceStore().getInterface(InterfaceIdOf<PushMessageQuery>()));
        RefPtr<Promise<Messages>> promise = query != nullptr
                                                ? query->queryPushMessages()
                                                : Promise<Messages>::Rejected(kNoPushMessageQuery);
        LoggingComponent* log = _log;
        promise
            ->then([request](const Messages& messages) {
                // The messages write themselves into a scratch object, and only its "messages"
                // member is carried over to the reply; other members they may write stay behind.
                // With a null result, or without that member, the reply is an empty object.
                json::Object scratch;
                if (messages) {
                    messages->populateJsonObject(scratch);
                }
                SerializableJsonObject reply;
                const json::Object::const_iterator list = scratch.Find("messages");
                if (list != scratch.End()) {
                    static_cast<json::Object&>(reply)["messages"] = list->element;
                }
                answerJson(request, reply);
            })
            // Clients expect an empty reply with status 0 for a failed query.
            ->failure([request, log](PromiseError error) {
                PeerLogThrottle::getInstance().log(log, kLogWarning, RequestPeer(*request),
                                                   "Failed to query push messages: " +
                                                       error.message);
            });
        return 0;
    });
}

}  // namespace ZT
