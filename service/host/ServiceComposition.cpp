/*
 * Forwards the default database start-up step to the server object.
 */
#include "service/host/ServiceComposition.h"

#include "service/host/TesselServer.h"

namespace ZT {

void ServiceComposition::startProductDatabase(TesselServer& server) {
    server.startProductDatabase();
}

}  // namespace ZT
