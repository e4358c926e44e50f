// fake-tarnby-service: a FakeService on the service socket under the root, answering canned
// replies read from a JSON file, until SIGTERM or SIGINT. Launch property lists that tests write
// name it, so that service control runs end to end without root.
//
//   fake-tarnby-service <replies.json>
//   [{"path": "/tessel/v1/handshake", "action": "post", "status": 0, "reply": {...}}, ...]
//
// Like the service, it holds the root's instance lock while it runs, and exits with
// InstanceLock::kExitHeldElsewhere when another holds it.
//
// "action" is "get", "post", "update" or "delete" (default "post"); "reply" is sent as its JSON
// text, or as it stands when it is a string.
#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "foundation/FileActionHelper.h"
#include "foundation/InstanceLock.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/picojson.h"
#include "messaging/ServiceSocket.h"
#include "testing/FakeService.h"

namespace {

ZT::_zt_server_request_methods actionNamed(const std::string& name) {
    if (name == "get") {
        return ZT::eServerRequestGet;
    }
    if (name == "update") {
        return ZT::eServerRequestUpdate;
    }
    if (name == "delete") {
        return ZT::eServerRequestDelete;
    }
    return ZT::eServerRequestPost;
}

bool readReplies(const std::string& path, std::vector<ZT::test::CannedReply>& replies) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    picojson::value root;
    if (!file || !picojson::parse(root, text.str()).empty() || !root.is<picojson::array>()) {
        return false;
    }
    for (const picojson::value& entry : root.get<picojson::array>()) {
        const picojson::value& reply = entry.get("reply");
        replies.push_back(
            {entry.get("path").to_str(),
             actionNamed(entry.contains("action") ? entry.get("action").to_str() : "post"),
             static_cast<int16_t>(entry.contains("status") ? entry.get("status").get<double>() : 0),
             reply.is<std::string>() ? reply.get<std::string>() : reply.serialize()});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<ZT::test::CannedReply> replies;
    if (argc != 2 || !readReplies(argv[1], replies)) {
        std::cerr << "usage: fake-tarnby-service <replies.json>" << std::endl;
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::string run;
    ZT::PlatformLocations::getRunDir(run);
    ZT::FileActionHelper::CreateFolderIfNotExists(run, true);
    std::string lockError;
    bool heldElsewhere = false;
    if (ZT::InstanceLock::take(ZT::ServiceLockPath(), lockError, heldElsewhere) < 0) {
        std::cerr << "fake-tarnby-service: " << lockError << std::endl;
        return heldElsewhere ? ZT::InstanceLock::kExitHeldElsewhere : 1;
    }

    ZT::test::FakeService service(replies);
    if (!service.start()) {
        std::cerr << "fake-tarnby-service: cannot listen on " << service.socketPath() << std::endl;
        return 1;
    }
    int received = 0;
    ::sigwait(&stop, &received);
    service.stop();
    return 0;
}
