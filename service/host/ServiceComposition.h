#pragma once

#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "service/host/ServiceEndpoint.h"

namespace ZT {

class TesselServer;

// What the server object's start-up needs from the libraries above the host: the start-up steps
// that belong to them and every resource of the tree. The program wires the real ones; tests
// inject their own. Each default does nothing, and a resource it does not make is mounted as a
// plain node of its name (which answers 404 on the wire).
class ServiceComposition {
  public:
    virtual ~ServiceComposition() = default;

    // Opens the product database: by default the server's own start-up (up to three attempts,
    // recovering between them); a test composition may stand in for it. Throws when it gives
    // up ("Invalid database"): the start-up must go no further.
    virtual void startProductDatabase(TesselServer& server);
    // After every database start-up that succeeded, in this order: the accounts check their
    // identity context against the service variation, then the catalogue primes its master
    // product set. What they throw fails that start-up attempt.
    virtual void checkIdentityContext(TesselServer& server) {}
    virtual void primeMasterProductSet(TesselServer& server) {}
    // After a start-up that found the product database damaged and no good backup to restore
    // (TesselServer::getDatabaseResetAside), or that restored its backup
    // (TesselServer::wasDatabaseRestored), which may predate the last installs: tells the
    // applications, and registers again the products whose files are still in place.
    virtual void productDatabaseWasReset(TesselServer& server) {}
    // Points the analytics store at its file and sets its production flag.
    virtual void configureAnalyticsStore(TesselServer& server) {}
    // Points release queries and payload downloads at the package service.
    virtual void configurePackageService(TesselServer& server) {}
    virtual void createSelfUpdateController(TesselServer& server) {}
    // The periodic analytics tasks.
    virtual void schedulePeriodicTasks(TesselServer& server) {}
    // The delayed jobs of the start-up (self-update clean-up, the first account refresh).
    virtual void submitStartupJobs(TesselServer& server) {}
    // At the stop, before the pools are shut down: work that would hold the stop (running
    // downloads) is cancelled, so that the service ends promptly and leaves nothing half-made.
    virtual void cancelRunningWork(TesselServer& server) {}

    // The resource mounted at `path` ("/tessel/v1/handshake", "/qvo/v1/kvp", "/content"); null
    // when this composition does not make it.
    virtual RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                             TesselServer& server) {
        return RefPtr<ServerResourceHandlerBase>();
    }
    // The XPC listener for the service name; null when there is none.
    virtual std::unique_ptr<ServiceEndpoint> createXPCServer(const std::string& serviceName,
                                                             TesselServer& server) {
        return nullptr;
    }
};

}  // namespace ZT
