#include "service/host/ResourceAccess.h"

namespace ZT {

namespace {

// Every request of every node is also held by the socket server's per-peer limits (connections,
// requests in flight, frame sizes).
constexpr const char* kPerPeer = "the socket server's per-peer limits";
constexpr const char* kListeners = "32 listeners per user; each delivery has its own deadline";
constexpr const char* kTasks = "a task is changed only by its owner; the per-peer limits";
// TaskStartLimiter, and the task controller's bounds of tasks and download folders at once.
constexpr const char* kTaskStarts =
    "30 task starts a minute per user (240 for root and the service's user); 16 tasks and 8 "
    "download folders at once per user; a task is changed only by its owner";

}  // namespace

const std::vector<ResourceAccess::Rule>& ResourceAccess::Rules() {
    using W = Who;
    static const std::vector<Rule> rules = {
        {"tessel", W::kAnyone, kPerPeer},
        {"tessel/v1", W::kAnyone, kPerPeer},
        {"tessel/v1/handshake", W::kAnyone, "1,024 client sessions, the oldest goes"},
        {"tessel/v1/session", W::kOwner,
         "64 sessions per user, the last 64 places kept for root and the service's user"},
        {"tessel/v1/useraccount", W::kOwner, kPerPeer},
        {"tessel/v1/products", W::kOwner, kTasks},
        {"tessel/v1/selfupdate", W::kAdministratorToChange, kPerPeer},
        {"tessel/v1/eventstream", W::kOwner, kListeners},
        {"tessel/v1/supportpackage", W::kOwner, kPerPeer},
        {"tessel/v1/maintenance", W::kAdministrator, kPerPeer},
        {"tessel/v1/system", W::kAnyone, kPerPeer},
        {"tessel/v1/browse_dir", W::kOwner, "one dialog at a time"},
        {"tessel/v1/browse_file", W::kOwner, "one dialog at a time"},
        {"tessel/v1/fileUtils", W::kOwner, kPerPeer},
        {"tessel/v1/prompt", W::kOwner, "one dialog at a time"},
        {"tessel/v1/launch", W::kOwner, kPerPeer},
        {"tessel/v1/prefs", W::kAdministratorToChange, kPerPeer},
        {"tessel/v1/resourcemap", W::kAnyone, kPerPeer},
        {"qvo", W::kAnyone, kPerPeer},
        {"qvo/v1", W::kAnyone, kPerPeer},
        {"qvo/v1/authorize", W::kOwner, kPerPeer},
        {"qvo/v1/service", W::kAnyone, kPerPeer},
        {"qvo/v1/user", W::kOwner, kPerPeer},
        {"qvo/v1/products", W::kOwner, kTasks},
        {"qvo/v1/kvp", W::kOwner,
         "256 properties kept per user (root and the service's user unbounded)"},
        {"qvo/v1/analytics", W::kOwner, kPerPeer},
        // Nodes the resources make below themselves, with the rule each enforces.
        {"content", W::kAnyone, kPerPeer},
        {"websocket", W::kAnyone, kPerPeer},
        {"qvo/v1/analytics/startsession", W::kOwner,
         "10 analytics sessions started a minute per user (60 for root and the service's user)"},
        {"qvo/v1/analytics/storeevent", W::kOwner,
         "120 analytics events stored a minute per user (600 for root and the service's user)"},
        {"qvo/v1/analytics/endsession", W::kOwner, kPerPeer},
        {"qvo/v1/analytics/sendhome", W::kAnyone, kPerPeer},
        {"qvo/v1/service/log", W::kAnyone,
         "4 KiB a line; 20 lines at once per user, then one a second (root and the service's "
         "user unbounded)"},
        {"tessel/v1/eventstream/listener", W::kOwner, kListeners},
        {"tessel/v1/eventstream/validate", W::kOwner, kListeners},
        {"tessel/v1/eventstream/helper_progress", W::kAdministrator, kPerPeer},
        {"tessel/v1/eventstream/helper_completion", W::kAdministrator, kPerPeer},
        {"tessel/v1/fileUtils/existence", W::kOwner, kPerPeer},
        {"tessel/v1/fileUtils/resolveNaming", W::kOwner, kPerPeer},
        {"tessel/v1/products/list", W::kAnyone, kPerPeer},
        {"tessel/v1/products/files", W::kAnyone, kPerPeer},
        {"tessel/v1/products/availableToInstall", W::kAnyone, kPerPeer},
        {"tessel/v1/products/installationViability", W::kAnyone, kPerPeer},
        {"tessel/v1/products/queryGuiData", W::kAnyone, kPerPeer},
        {"tessel/v1/products/queryPushMessages", W::kAnyone, kPerPeer},
        {"tessel/v1/products/query_uninstall_steps", W::kAnyone, kPerPeer},
        {"tessel/v1/products/releaseManifest", W::kAnyone, kPerPeer},
        {"tessel/v1/products/checkforupdate", W::kAnyone,
         "10 update checks a minute per user (60 for root and the service's user)"},
        {"tessel/v1/products/download", W::kOwner, kTaskStarts},
        {"tessel/v1/products/deploy", W::kOwner, kTaskStarts},
        {"tessel/v1/products/uninstall", W::kOwner, kTasks},
        {"tessel/v1/products/cancel", W::kOwner, kTasks},
        {"tessel/v1/products/add_or_update", W::kAdministrator, kPerPeer},
        {"tessel/v1/products/remove", W::kAdministrator, kPerPeer},
        {"tessel/v1/products/mark_uninstalled", W::kAdministrator, kPerPeer},
        {"tessel/v1/supportpackage/upload", W::kOwner, kTaskStarts},
        {"tessel/v1/system/info", W::kAnyone, kPerPeer},
        {"tessel/v1/system/handshake", W::kAnyone, kPerPeer},
        {"tessel/v1/system/bezel", W::kOwner, kPerPeer},
        {"tessel/v1/system/dragdrop", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/get", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/login", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/passwordlogin", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/o2login", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/refresh", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/logout", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/logoutlegacy", W::kOwner, kPerPeer},
        {"tessel/v1/useraccount/optin", W::kOwner, kPerPeer},
    };
    return rules;
}

const ResourceAccess::Rule* ResourceAccess::Find(const std::string& path) {
    const std::string bare = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    for (const Rule& rule : Rules()) {
        if (bare == rule.path) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace ZT
