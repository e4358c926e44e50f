#pragma once

#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/Promise.h"
#include "foundation/ScheduledTaskManager.h"
#include "service/accounts/UserAccountResource.h"
#include "service/host/ServiceComposition.h"

namespace ZT {

class Preferences;

// The analytics side of the account resource's "optin": the controller's opt-out state of the
// account.
RefPtr<Promise<UserAccountResource::OptOut>> QueryAnalyticsOptOut(const ZTL::UserAccount& account);

// The composition of the "tarnby-service" program: where the libraries above the host are wired
// into the start-up and the resource tree. A resource whose library is not part of the build
// yet is left to the server object, which mounts a plain node of its name.
class TesselServiceComposition : public ServiceComposition {
  public:
    // The analytics store's file and the collector the uploads go to; the store itself starts
    // with the analytics controller.
    void configureAnalyticsStore(TesselServer& server) override;
    // The accounts drop those signed in under another identity-service variation, and answer
    // the catalogue's account look-ups from then on.
    void checkIdentityContext(TesselServer& server) override;
    // The catalogue fills the database with the products of its master set.
    void primeMasterProductSet(TesselServer& server) override;
    // On the database strand: the scanners register again the installed applications they
    // find, and listeners already connected hear "tessel.service.database-reset".
    void productDatabaseWasReset(TesselServer& server) override;
    // The hourly refresh of every account and the three analytics tasks (each first run one
    // period after start).
    void schedulePeriodicTasks(TesselServer& server) override;
    // The first refresh of every account, a while after start-up, and the clean-up of the
    // self-update folder 20 minutes after it.
    void submitStartupJobs(TesselServer& server) override;

    // The package service roots from the service's client preferences (ConfigurePackageService).
    void configurePackageService(TesselServer& server) override;

    // Preference keys of the package service roots; absent keys keep the built-in roots.
    static constexpr const char* kPackageProductionRootKey = "tessel.packages.production-root";
    static constexpr const char* kPackageTestRootKey = "tessel.packages.test-root";
    // Keys of the push messages' configuration roots (production and QA); absent keys keep the
    // built-in roots.
    static constexpr const char* kPushMessagesProductionRootKey =
        "tessel.push-messages.production-root";
    static constexpr const char* kPushMessagesQaRootKey = "tessel.push-messages.qa-root";
    // Keys of the legacy account store's API roots (production and beta) and of the analytics
    // collector's roots (production and development); absent keys keep the ones in force (the
    // built-in ones unless the process chose others).
    static constexpr const char* kLegacyStoreUrlKey = "tessel.accounts.legacy-store-url";
    static constexpr const char* kLegacyBetaStoreUrlKey = "tessel.accounts.legacy-beta-store-url";
    static constexpr const char* kProductionCollectorUrlKey =
        "tessel.analytics.production-collector-url";
    static constexpr const char* kDevelopmentCollectorUrlKey =
        "tessel.analytics.development-collector-url";
    // A PEM file of the certificate authorities the service's HTTPS requests trust in place of
    // the system store (a development root against the web-services stand-in); absent: the
    // authority in force stays. Verification itself is never turned off.
    static constexpr const char* kTrustedCaFileKey = "tessel.http.trusted-ca-file";
    // Sets the roots of the web services (package service, push messages, legacy store,
    // analytics collector) and the trusted authorities from the preferences. Where a key is
    // absent or empty, or there are no preferences, the package and push-message roots are the
    // built-in ones and the others stay as they are.
    static void ConfigurePackageService(Preferences* prefs);

    // The analytics tasks that schedulePeriodicTasks handed to the scheduler, in its order.
    const std::vector<RefPtr<PeriodicTask>>& getScheduledAnalyticsTasks() const {
        return _analyticsTasks;
    }

    // Cancels the running tasks (their downloads stop and remove their partial files).
    void cancelRunningWork(TesselServer& server) override;

    // The self-update controller exists before the resource tree mounts its part.
    void createSelfUpdateController(TesselServer& server) override;

    // The API resources that are built (products, support package, key-value properties,
    // service, the account resource, the subscription API's user and authorisation, the
    // analytics resource and its maintenance resource, self-update).
    RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                     TesselServer& server) override;

  private:
    std::vector<RefPtr<PeriodicTask>> _analyticsTasks;
};

}  // namespace ZT
