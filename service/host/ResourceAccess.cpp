/*
 * Holds one fixed table that pairs each listed path of the resource tree with who may use it and a
 * text naming what limits one user, and looks rows up by path. Rules() builds the table on its
 * first call and hands out the same one afterwards; Find() scans it and returns a pointer into it.
 * Nothing here checks a peer or counts a request: the caller reads the row's Who and acts on it,
 * while the bound is descriptive text. The session limits, for instance, are applied in
 * SessionController::admitSession.
 */
#include "service/host/ResourceAccess.h"

#include "messaging/ServicePaths.h"

namespace ZT {

namespace {

namespace TesselPaths = ServicePaths::Tessel;
namespace QvoPaths = ServicePaths::Qvo;

// Every request of every node is also held by the socket server's per-peer limits (connections,
// requests in flight, frame sizes).
constexpr const char* kPerPeer = "the socket server's per-peer limits";
// The figures in these texts are typed by hand and not built from the constants that apply them,
// so a changed limit needs its text changed as well.
constexpr const char* kListeners = "32 listeners per user; each delivery has its own deadline";
// Shared by the two product parent nodes and the uninstall and cancel rows, which do not carry the
// start limit that kTaskStarts names.
constexpr const char* kTasks = "a task is changed only by its owner; the per-peer limits";
// TaskStartLimiter, and the task controller's bounds of tasks and download folders at once.
constexpr const char* kTaskStarts =
    "30 task starts a minute per user (240 for root and the service's user); 16 tasks and 8 "
    "download folders at once per user; a task is changed only by its owner";

}  // namespace

// The static table is built once, by the first caller, and C++ makes other threads wait until it
// is complete; after that it is only read, so no lock is needed. References and row pointers taken
// from it stay valid because the const vector cannot grow. A Rule holds plain character pointers,
// so each path and bound must be text that outlives the table, not the buffer of a temporary
// string.
const std::vector<ResourceAccess::Rule>& ResourceAccess::Rules() {
    using W = Who;
    // Rows do not inherit from each other. Products::kPath is kOwner, for example, yet
    // Products::kListPath is kAnyone and Products::kAddOrUpdatePath is kAdministrator, so a new
    // child node needs a row of its own. Order matters only if a path is listed twice: Find()
    // returns the earlier row and the later one has no effect.
    static const std::vector<Rule> rules = {
        {TesselPaths::kPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::kV1Path.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::kHandshakePath.bare(), W::kAnyone, "1,024 client sessions, the oldest goes"},
        {TesselPaths::kSessionPath.bare(), W::kOwner,
         "64 sessions per user, the last 64 places kept for root and the service's user"},
        {TesselPaths::UserAccount::kPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::Products::kPath.bare(), W::kOwner, kTasks},
        {TesselPaths::kSelfUpdatePath.bare(), W::kAdministratorToChange, kPerPeer},
        {TesselPaths::EventStream::kPath.bare(), W::kOwner, kListeners},
        {TesselPaths::SupportPackage::kPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::Maintenance::kPath.bare(), W::kAdministrator, kPerPeer},
        {TesselPaths::System::kPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::kBrowseDirPath.bare(), W::kOwner, "one dialog at a time"},
        {TesselPaths::kBrowseFilePath.bare(), W::kOwner, "one dialog at a time"},
        {TesselPaths::FileUtils::kPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::kPromptPath.bare(), W::kOwner, "one dialog at a time"},
        {TesselPaths::kLaunchPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::kPrefsPath.bare(), W::kAdministratorToChange, kPerPeer},
        {TesselPaths::kUpdateFrequencyPath.bare(), W::kAdministratorToChange, kPerPeer},
        {TesselPaths::kResourceMapPath.bare(), W::kAnyone, kPerPeer},
        {QvoPaths::kPath.bare(), W::kAnyone, kPerPeer},
        {QvoPaths::kV1Path.bare(), W::kAnyone, kPerPeer},
        {QvoPaths::kAuthorizePath.bare(), W::kOwner, kPerPeer},
        {QvoPaths::Service::kPath.bare(), W::kAnyone, kPerPeer},
        {QvoPaths::kUserPath.bare(), W::kOwner, kPerPeer},
        {QvoPaths::kProductsPath.bare(), W::kOwner, kTasks},
        {QvoPaths::kKvpPath.bare(), W::kOwner,
         "256 properties kept per user (root and the service's user unbounded)"},
        {QvoPaths::Analytics::kPath.bare(), W::kOwner, kPerPeer},
        // Nodes the resources make below themselves, with the rule each enforces.
        {ServicePaths::kContentPath.bare(), W::kAnyone, kPerPeer},
        {ServicePaths::kWebSocketPath.bare(), W::kAnyone, kPerPeer},
        {QvoPaths::Analytics::kStartSessionPath.bare(), W::kOwner,
         "10 analytics sessions started a minute per user (60 for root and the service's user)"},
        {QvoPaths::Analytics::kStoreEventPath.bare(), W::kOwner,
         "120 analytics events stored a minute per user (600 for root and the service's user)"},
        {QvoPaths::Analytics::kEndSessionPath.bare(), W::kOwner, kPerPeer},
        {QvoPaths::Analytics::kSendHomePath.bare(), W::kAnyone, kPerPeer},
        {QvoPaths::Service::kLogPath.bare(), W::kAnyone,
         "4 KiB a line; 20 lines at once per user, then one a second (root and the service's "
         "user unbounded)"},
        {TesselPaths::EventStream::kListenerPath.bare(), W::kOwner, kListeners},
        {TesselPaths::EventStream::kValidatePath.bare(), W::kOwner, kListeners},
        {TesselPaths::EventStream::kHelperProgressPath.bare(), W::kAdministrator, kPerPeer},
        {TesselPaths::EventStream::kHelperCompletionPath.bare(), W::kAdministrator, kPerPeer},
        {TesselPaths::FileUtils::kExistencePath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::FileUtils::kResolveNamingPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::Products::kListPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kFilesPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kAvailableToInstallPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kInstallationViabilityPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kQueryGuiDataPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kQueryPushMessagesPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kQueryUninstallStepsPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kReleaseManifestPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::Products::kCheckForUpdatePath.bare(), W::kAnyone,
         "10 update checks a minute per user (60 for root and the service's user)"},
        {TesselPaths::Products::kDownloadPath.bare(), W::kOwner, kTaskStarts},
        {TesselPaths::Products::kDeployPath.bare(), W::kOwner, kTaskStarts},
        {TesselPaths::Products::kUninstallPath.bare(), W::kOwner, kTasks},
        {TesselPaths::Products::kCancelPath.bare(), W::kOwner, kTasks},
        {TesselPaths::Products::kAddOrUpdatePath.bare(), W::kAdministrator, kPerPeer},
        {TesselPaths::Products::kRemovePath.bare(), W::kAdministrator, kPerPeer},
        {TesselPaths::Products::kMarkUninstalledPath.bare(), W::kAdministrator, kPerPeer},
        {TesselPaths::SupportPackage::kUploadPath.bare(), W::kOwner, kTaskStarts},
        {TesselPaths::System::kInfoPath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::System::kHandshakePath.bare(), W::kAnyone, kPerPeer},
        {TesselPaths::System::kBezelPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::System::kDragDropPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kGetPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kLoginPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kPasswordLoginPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kO2LoginPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kRefreshPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kLogoutPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kLogoutLegacyPath.bare(), W::kOwner, kPerPeer},
        {TesselPaths::UserAccount::kOptInPath.bare(), W::kOwner, kPerPeer},
    };
    return rules;
}

// Compares whole paths, including case, and does not fall back to a parent: a path with an extra
// segment or a trailing slash gives null unless it has its own row. Null means that no rule
// exists, so a caller must not read it as open to anyone. The returned row belongs to the table
// and must not be deleted.
const ResourceAccess::Rule* ResourceAccess::Find(const std::string& path) {
    // Drops at most one leading slash, since rows are stored without it: "/tessel/v1/session" and
    // "tessel/v1/session" both search for the latter, but "//tessel" becomes "/tessel". The
    // emptiness test comes first so that path[0] is read only when there is a character.
    const std::string bare = !path.empty() && path[0] == '/' ? path.substr(1) : path;
    for (const Rule& rule : Rules()) {
        // One side is a std::string, so this compares the characters and not two addresses.
        if (bare == rule.path) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace ZT
