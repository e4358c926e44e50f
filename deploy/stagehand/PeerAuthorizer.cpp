/*
 * Names the helper's known client programs and judges a connecting peer. The judgement uses
 * nothing but the peer's uid, and the path list plays no part in it.
 */
#include "deploy/stagehand/PeerAuthorizer.h"

#include <unistd.h>

#include "foundation/PlatformLocations.h"

namespace ZT {

std::vector<std::string> PeerAuthorizer::AuthorizedClientPaths() {
    std::string appSupport;
    std::string programs;
    PlatformLocations::getSystemAppSupportDir(appSupport);
    PlatformLocations::getProgramFilesDir(programs);
    return {
        appSupport + "/Tarnby/Services/Tarnby Service.app/Contents/MacOS/tarnby-service",
        // The installer's prefix: bin/tarnby-service-installer, share/tarnby-service-installer/.
        programs + "/tarnby-service-installer/bin/tarnby-service-installer",
        programs + "/Veltro App.app/Contents/MacOS/veltro-app",
    };
}

PeerAuthorizer::Decision PeerAuthorizer::check(const SocketPeer& peer) const {
    Decision decision;
    decision.accepted = true;
    // With the helper running as root both tests ask for uid 0; run as uid 1000, it also sets the
    // flag for peer uid 1000.
    decision.trusted = peer.uid == 0 || peer.uid == ::geteuid();
    return decision;
}

}  // namespace ZT
