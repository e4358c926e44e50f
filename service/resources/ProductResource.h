#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class LoggingComponent;
class ProductController;
class ServerRequest;
class TesselProductData;

// "/tessel/v1/products/<part>": the service's product requests, one POST-only part each. A
// part reads its request on the socket's thread and hands the work to one job on the database
// strand ("kx.p.db"/"kx.s.db") or to a controller's promise; the single reply is written from
// there, and only while the request still has its writer.
//
// Registration ("add_or_update"), removal ("remove", "mark_uninstalled") and "uninstall" are the
// privileged helper's: other peers get 403. A request that names a machine user other than the
// peer's own needs a privileged peer too; "cancel" stops only the peer's own tasks (any task for a
// privileged peer) and answers 403 for a request that names another user's task.
class ProductResource : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kResourceName = ServicePaths::Tessel::Products::kName;
    static constexpr const char* kLogComponent = "product";

    // Statuses of the {"status", "message"} replies.
    static constexpr int16_t kOk = 200;
    static constexpr int16_t kForbidden = 403;
    static constexpr int16_t kNotFound = 404;

    static constexpr const char* kRegistrationNotPermitted =
        "product registration is reserved to the privileged helper";
    static constexpr const char* kUninstallNotPermitted =
        "uninstalling is reserved to the privileged helper";
    static constexpr const char* kOtherUserNotPermitted = "not permitted for another user";
    static constexpr const char* kCancelNotPermitted =
        "only the task's owner may cancel it";

    // Texts of the task parts' replies.
    static constexpr const char* kDeployJobSubmitted = "Deploy job has been submitted";
    static constexpr const char* kDownloadJobSubmitted = "job has been submitted";
    static constexpr const char* kDeployTaskNotConfigured = "Deploy task not configured";
    static constexpr const char* kInvalidInputPayload = "invalid input payload";

    ProductResource();
    ~ProductResource() override;

    const char* getResourceName() const override { return kResourceName; }

  private:
    using Part = RefPtr<BasicServerHandlerPart>;

    // ---- The parts; a configure method that returns null adds nothing (yet) ----

    // Task parts (ProductResourceTaskParts.cpp).
    Part _configureRemoveProductData();
    Part _configureQueryUninstallSteps();
    Part _configureUninstallProduct();
    Part _configureCancelTask();
    Part _configureDownloadPackage();
    Part _configureDeployPackage();
    Part _configureCheckForUpdates();
    Part _configureMarkProductUninstalled();
    // Product parts (ProductResourceProductParts.cpp).
    Part _configureGetAllProducts();
    Part _configureFilesQuery();
    Part _configureAddOrUpdateProduct();
    // Release and query parts (ProductResourceQueryParts.cpp).
    Part _configureQueryAvailableVersionsToInstall();
    Part _configureQueryReleaseManifest();
    Part _configureDetermineInstallationViability();
    Part _configureQueryGuiData();
    Part _configureQueryPushMessages();

    // ---- The request handling the parts share ----

    // "remove" and "mark_uninstalled": a privileged peer's product, changed by the controller
    // in a job; the product as received, or the product exception's JSON (404 for a missing
    // product, else 400). A failure prefix logs the exception under it.
    using ProductChange = void (ProductController::*)(const TesselProductData&);
    Part makeProductChangePart(const char* name, ProductChange change, const char* failurePrefix);

    // A part named `name` whose only action is the POST handler.
    static Part makePart(const char* name, BasicServerHandlerPart::Handler post);
    // The machine user the request acts for (see ResolveMachineUser); answers 403 and returns
    // false when the peer may not act for the named user.
    static bool machineUserFor(const RefPtr<ServerRequest>& request, const std::string& named,
                               std::string& user);

    // Lines a request causes, within its peer's log budget (PeerLogThrottle).
    void logError(const RefPtr<ServerRequest>& request, const std::string& text) const;
    void logWarning(const RefPtr<ServerRequest>& request, const std::string& text) const;
    void logInfo(const RefPtr<ServerRequest>& request, const std::string& text) const;

    LoggingComponent* _log;
};

}  // namespace ZT
