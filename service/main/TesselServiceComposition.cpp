/*
 * Connects the accounts, analytics, catalogue and task libraries to the host's start-up, shutdown
 * and resource tree. The host calls these overrides, which pass settings on, fill or repair the
 * product database, schedule periodic work and build the handler for a resource path. Much of this
 * acts on process-wide singletons and settings, so several methods ignore their server argument,
 * and the object itself keeps only the scheduled analytics tasks. Two methods write different
 * fields of the same analytics settings, so each reads the current values, changes its own and
 * sets them back.
 */
#include "service/main/TesselServiceComposition.h"

#include <string>

#include "foundation/AppStrings.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/Preferences.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/ServicePaths.h"
#include "model/PackageURI.h"
#include "service/accounts/AccountRefreshSchedule.h"
#include "service/accounts/AccountsSettings.h"
#include "service/accounts/AuthorizationResource.h"
#include "service/accounts/UserAccountResource.h"
#include "service/accounts/UserController.h"
#include "service/accounts/UserControllerAccounts.h"
#include "service/accounts/UserResource.h"
#include "service/analytics/AnalyticsController.h"
#include "service/analytics/AnalyticsResource.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/analytics/AnalyticsTasks.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/SelfUpdateController.h"
#include "service/host/TesselAppPreferences.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselServer.h"
#include "service/resources/ApiResources.h"
#include "service/tasks/controller/TaskController.h"

namespace ZT {

namespace {
namespace TesselPaths = ServicePaths::Tessel;
namespace QvoPaths = ServicePaths::Qvo;
}  // namespace

// Turns the analytics controller's answer into the type the account resource expects. The returned
// promise may still be open: it is settled from the query's promise, with both flags copied on
// success and the failure passed on otherwise.
RefPtr<Promise<UserAccountResource::OptOut>> QueryAnalyticsOptOut(const ZTL::UserAccount& account) {
    RefPtr<Promise<UserAccountResource::OptOut>> reply =
        Promise<UserAccountResource::OptOut>::Create();
    RefPtr<Promise<AnalyticsController::OptOutState>> state =
        AnalyticsController::getInstance()._queryOptOut(account);
    // The lambda captures the reply by value, so its own reference keeps the promise alive after
    // this function has returned.
    state->then([reply](const AnalyticsController::OptOutState& found) {
        UserAccountResource::OptOut optOut;
        optOut.optedOut = found.optedOut;
        optOut.commOptedOut = found.commOptedOut;
        reply->resolve(optOut);
    });
    // Without this a failed query would leave the caller's promise unsettled, since the callback
    // above handles success only.
    state->forwardFailure(reply);
    return reply;
}

void TesselServiceComposition::configureAnalyticsStore(TesselServer& server) {
    // Starting from the settings in force keeps the collector roots that ConfigurePackageService
    // may have set, whichever of the two runs first.
    AnalyticsSettings settings = AnalyticsSettings::get();
    // Only the exact text "production" counts; any other variation, an empty one included, selects
    // non-production.
    settings.production = server.getServiceVariation() == "production";
    settings.databasePath = TesselServer::getAnalyticsDatabasePath();
    AnalyticsSettings::set(settings);
}

void TesselServiceComposition::checkIdentityContext(TesselServer&) {
    // From the first database start-up on, the catalogue asks the accounts who is signed in.
    RegisterUserControllerAccounts();
    UserController::getInstance().checkIdentityContext();
}

void TesselServiceComposition::primeMasterProductSet(TesselServer&) {
    ProductController& products = ProductController::getInstance();
    // If this throws, the registration below is not reached, so the periodic check does not find a
    // catalogue whose priming failed.
    products.primeMasterProductSet();
    // The host's periodic "checkForUpdates" finds the catalogue's check from now on.
    ProductController::registerUpdateCheck(products);
}

// Reads the outcome of the reset at once and leaves the repair to a job on the database strand.
// The job registers the built-in applications, then the products from receipts, and tells the
// listeners last, so that a listener that reloads on the event finds what could be registered
// again.
void TesselServiceComposition::productDatabaseWasReset(TesselServer& server) {
    const std::string aside = server.getDatabaseResetAside();
    // A database moved aside rules out "restored": with a non-empty path this is false whatever
    // wasDatabaseRestored says.
    const bool restored = aside.empty() && server.wasDatabaseRestored();
    // The job captures copies of both values and not the server, so it does not depend on the
    // server object when it runs.
    RefPtr<Job> job(new _LambdaJob([aside, restored]() {
        // Each registration has its own try block, so that a failure in the first stops neither
        // the second nor the broadcast.
        try {
            ProductController::getInstance().registerBuiltInApplicationProducts();
        } catch (const std::exception& error) {
            logTo(Logger::getSharedInstance()->getLoggingComponent("main"), kLogError,
                  std::string("Could not register the installed applications again: ") +
                      error.what());
        }
        // The catalogue's products, from the records the helper keeps beside their receipts.
        try {
            const size_t registered =
                ProductController::getInstance().registerProductsFromReceipts();
            logTo(Logger::getSharedInstance()->getLoggingComponent("main"), kLogWarning,
                  "Registered " + std::to_string(registered) +
                      " installed products again from their installation records");
        } catch (const std::exception& error) {
            logTo(Logger::getSharedInstance()->getLoggingComponent("main"), kLogError,
                  std::string("Could not register the installed products again: ") + error.what());
        }
        TesselEventStream::getInstance().broadcast(
            TesselServer::kDatabaseResetEvent,
            _JSON_BUILDER().string("movedAside", aside).boolean("restored", restored));
        // Success is reported even when a registration failed; such a failure shows only in the
        // log.
        return eJobSuccess;
    }));
    JobManager::getInstance().submitJob(job, ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand, 0);
}

void TesselServiceComposition::submitStartupJobs(TesselServer&) {
    AccountRefreshSchedule::refreshAllUserAccountsAfterStartupDelay();
    SelfUpdateController::getInstance().afterTesselLaunched();
}

void TesselServiceComposition::configurePackageService(TesselServer& server) {
    TesselAppPreferences* preferences = server.getPreferences();
    // The raw pointer is lent for this call only. Null is allowed and makes every key count as
    // absent.
    ConfigurePackageService(preferences != nullptr ? preferences->getClientPrefs().get() : nullptr);
}

// Calling this again treats the settings in two ways. Package and push-message roots start from
// fresh objects, so a key that has since been removed brings its default back. The account,
// analytics and authority values start from those in force, so a value set by an earlier call
// stays even after its key is gone.
void TesselServiceComposition::ConfigurePackageService(Preferences* prefs) {
    PackageServiceRoots roots;
    // Read without storing the built-in roots, so a later release can change them.
    auto configured = [prefs](const char* key, std::string& root) {
        RefPtr<Preference> stored;
        // The presence test comes first, so getTextForKey is reached only for a stored key; an
        // absent one leaves the root untouched.
        if (prefs == nullptr || !prefs->getPreferenceForKey(key, stored)) {
            return;
        }
        try {
            const std::string text = prefs->getTextForKey(key, true, root);
            // An empty text counts as not configured: with a root of "A", a stored "" leaves "A"
            // and a stored "B" gives "B".
            if (!text.empty()) {
                root = text;
            }
        } catch (const std::exception&) {
            // Not a text: the built-in root stays.
        }
    };
    configured(kPackageProductionRootKey, roots.productionRoot);
    configured(kPackageTestRootKey, roots.testRoot);
    PackageServiceRoots::set(roots);
    // Default values, not the ones in force: setting this object also puts every field not
    // configured here back to its default.
    TaskControllerSettings push;
    configured(kPushMessagesProductionRootKey, push.pushMessagesProductionBase);
    configured(kPushMessagesQaRootKey, push.pushMessagesQaBase);
    TaskControllerSettings::set(push);
    // Like the authority below, only a configured root replaces the one in force (a test's
    // stand-in may have chosen it).
    AccountsSettings accounts = AccountsSettings::get();
    configured(kLegacyStoreUrlKey, accounts.legacyStoreUrl);
    configured(kLegacyBetaStoreUrlKey, accounts.legacyBetaStoreUrl);
    AccountsSettings::set(accounts);
    AnalyticsSettings analytics = AnalyticsSettings::get();
    configured(kProductionCollectorUrlKey, analytics.productionCollectorUrl);
    configured(kDevelopmentCollectorUrlKey, analytics.developmentCollectorUrl);
    AnalyticsSettings::set(analytics);
    // Only a configured authority replaces the one in force (the system store unless the
    // process chose another).
    std::string caFile;
    // The text starts empty and stays so when the key is absent, which is how the check below
    // recognises that nothing was configured.
    configured(kTrustedCaFileKey, caFile);
    if (!caFile.empty()) {
        // getInstance() gives a reference, so this assignment changes the value for the whole
        // process.
        HttpRequestsCaFile::getInstance() = caFile;
    }
}

void TesselServiceComposition::schedulePeriodicTasks(TesselServer&) {
    JobManager::getInstance().scheduleTask(AccountRefreshSchedule::createPeriodicRefreshTask());
    // The tasks keep a plain reference to the controller, which lives as long as the process.
    const AnalyticsTasks tasks(AnalyticsController::getInstance());
    // Assigned, not appended: a second call would replace this list and also hand a second set of
    // tasks to the scheduler.
    _analyticsTasks = {tasks.createSendPeriodicEventDataTask(),
                       tasks.createCheckSessionFillLevelTask(),
                       tasks.createCleanSentEventDataTask()};
    for (const RefPtr<PeriodicTask>& task : _analyticsTasks) {
        JobManager::getInstance().scheduleTask(task);
    }
}

void TesselServiceComposition::createSelfUpdateController(TesselServer&) {
    // The result is dropped because the call is made for its effect: the first getInstance()
    // creates the controller.
    SelfUpdateController::getInstance();
    // The task controller registers its folders, uploads, push-message query and self-update
    // services for the catalogue and the resources before any request arrives.
    TaskController::getInstance();
}

void TesselServiceComposition::cancelRunningWork(TesselServer&) {
    const size_t cancelled = TaskController::getInstance().cancelAllTasks();
    logTo(Logger::getSharedInstance()->getLoggingComponent("main"), kLogInfo,
          "Cancelled " + std::to_string(cancelled) + " running task(s)");
}

// Paths are compared as whole strings, so one with an extra trailing slash matches none of these
// branches and goes on to CreateApiResource.
RefPtr<ServerResourceHandlerBase> TesselServiceComposition::createResource(const std::string& path,
                                                                           TesselServer& server) {
    if (path == TesselPaths::kSelfUpdatePath) {
        return SelfUpdateController::getInstance().createHandler();
    }
    // The opt-out query belongs to the class and not to one handler. It is set before the handler
    // is built, so the first "optin" request already finds it, and setting the same function again
    // on a later call is harmless.
    if (path == TesselPaths::UserAccount::kPath) {
        // "optin" reports the analytics controller's view of the account.
        UserAccountResource::setOptOutQuery(QueryAnalyticsOptOut);
        return RefPtr<ServerResourceHandlerBase>(new UserAccountResource());
    }
    if (path == QvoPaths::kUserPath) {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::UserResource());
    }
    if (path == QvoPaths::kAuthorizePath) {
        return RefPtr<ServerResourceHandlerBase>(new Plenora::AuthorizationResource());
    }
    if (path == QvoPaths::Analytics::kPath) {
        return RefPtr<ServerResourceHandlerBase>(
            new Plenora::AnalyticsResource(AnalyticsController::getInstance()));
    }
    // These are separate task objects from those in _analyticsTasks, but they work on the same
    // controller, so a run started here acts on the same analytics data as the scheduled ones.
    if (path == TesselPaths::Maintenance::kAnalyticsPath) {
        // Its own tasks, never scheduled: a POST runs one at once.
        return RefPtr<ServerResourceHandlerBase>(
            new AnalyticsMaintenanceResource(AnalyticsTasks(AnalyticsController::getInstance())));
    }
    // Only this fallback is given the server; the handlers built above get by with the singletons.
    return CreateApiResource(path, server);
}

}  // namespace ZT
