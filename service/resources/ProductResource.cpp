/*
 * Builds every request part once, in the constructor, and passes each to the base class through
 * addHandler; from then on the object mainly supplies what the parts' POST handlers share. A
 * handler that acts for a machine user calls machineUserFor before it starts any work, and returns
 * at once when that call has refused. The log helpers send their lines through the one
 * PeerLogThrottle, together with the request's peer, to the component looked up at construction.
 */
#include "service/resources/ProductResource.h"

#include <exception>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/ServerRequest.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/resources/ProductRequestJob.h"
#include "service/resources/ProductRequestReaders.h"

namespace ZT {

ProductResource::ProductResource()
    : _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {
    // Each configure method builds one part; the order is not observable.
    const Part parts[] = {
        _configureRemoveProductData(),
        _configureQueryUninstallSteps(),
        _configureUninstallProduct(),
        _configureCancelTask(),
        _configureGetAllProducts(),
        _configureFilesQuery(),
        _configureAddOrUpdateProduct(),
        _configureDownloadPackage(),
        _configureDeployPackage(),
        _configureCheckForUpdates(),
        _configureMarkProductUninstalled(),
        _configureQueryAvailableVersionsToInstall(),
        _configureQueryReleaseManifest(),
        _configureDetermineInstallationViability(),
        _configureQueryGuiData(),
        _configureQueryPushMessages(),
    };
    // Several handlers, and the jobs they submit, capture `this`, so the resource has to outlive
    // every request and job that still uses it.
    for (const Part& part : parts) {
        addHandler(part);
    }
}

ProductResource::~ProductResource() = default;

ProductResource::Part ProductResource::makePart(const char* name,
                                                BasicServerHandlerPart::Handler post) {
    Part part(new BasicServerHandlerPart(name));
    part->setPostHandler(std::move(post));
    return part;
}

bool ProductResource::machineUserFor(const RefPtr<ServerRequest>& request,
                                     const std::string& named, std::string& user) {
    // `user` is to be used only after true. After false the refusal has been answered here, so the
    // caller just returns kForbidden and starts nothing.
    if (ResolveMachineUser(RequestPeer(*request), named, user)) {
        return true;
    }
    AnswerStatus(request, kForbidden, kOtherUserNotPermitted);
    return false;
}

void ProductResource::logError(const RefPtr<ServerRequest>& request,
                               const std::string& text) const {
    PeerLogThrottle::getInstance().log(_log, kLogError, RequestPeer(*request), text);
}

void ProductResource::logWarning(const RefPtr<ServerRequest>& request,
                                 const std::string& text) const {
    PeerLogThrottle::getInstance().log(_log, kLogWarning, RequestPeer(*request), text);
}

void ProductResource::logInfo(const RefPtr<ServerRequest>& request,
                              const std::string& text) const {
    PeerLogThrottle::getInstance().log(_log, kLogInfo, RequestPeer(*request), text);
}

}  // namespace ZT
