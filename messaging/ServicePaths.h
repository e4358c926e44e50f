/*
 * Builds the resource paths of a service as compile-time character arrays, from a name constant
 * for each node. Root starts a tree with a slash and a name, and Join extends an existing path by
 * one more name, so "/tessel/v1/products/list" comes out of a chain of constants, each declared
 * before the next one uses it. Nested namespaces mirror the nesting of the nodes. The results need
 * no run-time initialisation, so code that runs before main can use them too.
 */
#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// A path of the service's resource tree, composed at compile time from the names of its nodes,
// so that the clients' requests and the server's registration share one spelling: a renamed node
// changes both, and a removed one fails to compile on the side that still uses it.
template <std::size_t N>
struct ServicePath {
    // N counts the terminating zero, so the text has N - 1 characters. The initialiser has to
    // stay: a C++17 constexpr function may not declare a variable that is left uninitialised, and
    // Root and Join both start from an empty path.
    char text[N] = {};

    constexpr const char* c_str() const { return text; }
    // Lets a path go where a const char* parameter is declared. Arguments behind a "..." get no
    // such conversion, so a printf-style call needs c_str().
    constexpr operator const char*() const { return text; }
    operator std::string() const { return text; }
    // Without the leading slash, as the tree's access rules list it.
    constexpr const char* bare() const { return text + 1; }
    // A call overloaded for const char* and std::string finds both conversions equally good and
    // does not compile; str() or c_str() says which one is meant.
    std::string str() const { return text; }
};

// std::string's own comparison is a template that deduces its types without trying conversions, so
// a path would not match it. This one compares the whole text, case included: "/qvo/v1" differs
// from "/qvo/v1/".
template <std::size_t N>
bool operator==(const std::string& left, const ServicePath<N>& right) {
    return left == right.text;
}

template <std::size_t N>
bool operator!=(const std::string& left, const ServicePath<N>& right) {
    return !(left == right);
}

namespace ServicePaths {

// "/" + name: a node below the tree's root.
template <std::size_t N>
constexpr ServicePath<N + 1> Root(const char (&name)[N]) {
    // N already counts the literal's terminator, so only the slash needs a further place: "tessel"
    // has N = 7, and "/tessel" with its zero takes 8.
    ServicePath<N + 1> path;
    path.text[0] = '/';
    // Runs to N, not N - 1, so that the terminator is copied along.
    for (std::size_t i = 0; i < N; ++i) {
        path.text[i + 1] = name[i];
    }
    return path;
}

// base + "/" + name: a node below `base`.
template <std::size_t N, std::size_t M>
constexpr ServicePath<N + M> Join(const ServicePath<N>& base, const char (&name)[M]) {
    // Both sizes count a terminator and one of the two gives way to the slash, so N + M fits
    // exactly: "/tessel" (8) and "v1" (3) give 11, the ten characters of "/tessel/v1" and a zero.
    ServicePath<N + M> path;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        path.text[i] = base.text[i];
    }
    // Takes the place of the base's terminator, index 7 for "/tessel"; the name and its own
    // terminator follow from index N.
    path.text[N - 1] = '/';
    for (std::size_t i = 0; i < M; ++i) {
        path.text[N + i] = name[i];
    }
    return path;
}

// Names are arrays rather than pointers because Root and Join take the length from the type. Both
// APIs below build on this one constant, so a change here moves the paths of both at once.
inline constexpr char kV1[] = "v1";

// The web content and the web socket's node, beside the two APIs.
inline constexpr char kContent[] = "content";
// The length is part of the type, hence auto: this is a ServicePath<9>, while kWebSocketPath is a
// ServicePath<11>.
inline constexpr auto kContentPath = Root(kContent);
inline constexpr char kWebSocket[] = "websocket";
inline constexpr auto kWebSocketPath = Root(kWebSocket);

// The programs' own API.
namespace Tessel {
inline constexpr char kName[] = "tessel";
inline constexpr auto kPath = Root(kName);
inline constexpr auto kV1Path = Join(kPath, kV1);

inline constexpr char kHandshake[] = "handshake";
inline constexpr auto kHandshakePath = Join(kV1Path, kHandshake);
inline constexpr char kSession[] = "session";
inline constexpr auto kSessionPath = Join(kV1Path, kSession);
inline constexpr char kSelfUpdate[] = "selfupdate";
inline constexpr auto kSelfUpdatePath = Join(kV1Path, kSelfUpdate);
inline constexpr char kBrowseDir[] = "browse_dir";
inline constexpr auto kBrowseDirPath = Join(kV1Path, kBrowseDir);
inline constexpr char kBrowseFile[] = "browse_file";
inline constexpr auto kBrowseFilePath = Join(kV1Path, kBrowseFile);
inline constexpr char kPrompt[] = "prompt";
inline constexpr auto kPromptPath = Join(kV1Path, kPrompt);
inline constexpr char kLaunch[] = "launch";
inline constexpr auto kLaunchPath = Join(kV1Path, kLaunch);
inline constexpr char kPrefs[] = "prefs";
inline constexpr auto kPrefsPath = Join(kV1Path, kPrefs);
inline constexpr char kUpdateFrequency[] = "updatefrequency";
// Joined to kPrefsPath, not kV1Path, so it reads "/tessel/v1/prefs/updatefrequency" and has to
// stay below kPrefsPath.
inline constexpr auto kUpdateFrequencyPath = Join(kPrefsPath, kUpdateFrequency);
inline constexpr char kResourceMap[] = "resourcemap";
inline constexpr auto kResourceMapPath = Join(kV1Path, kResourceMap);
// Sent by the command-line tool; the service has no node for it and answers "not found".
inline constexpr char kDevCommand[] = "devcommand";
inline constexpr auto kDevCommandPath = Join(kV1Path, kDevCommand);
// Sent by the deploy helper after an install; the service has no node for it either.
inline constexpr char kRegisterInstalledProduct[] = "registerinstalledproduct";
inline constexpr auto kRegisterInstalledProductPath = Join(kV1Path, kRegisterInstalledProduct);

namespace Products {
inline constexpr char kName[] = "products";
// Hides Tessel::kPath from here to the end of the namespace, while kV1Path is still found in the
// enclosing one. It must come before the leaves: Join(kPath, kList) placed above it would still
// compile and quietly yield "/tessel/list" instead of "/tessel/v1/products/list". The other nested
// namespaces depend on the same order.
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kList[] = "list";
inline constexpr auto kListPath = Join(kPath, kList);
inline constexpr char kFiles[] = "files";
inline constexpr auto kFilesPath = Join(kPath, kFiles);
inline constexpr char kAddOrUpdate[] = "add_or_update";
inline constexpr auto kAddOrUpdatePath = Join(kPath, kAddOrUpdate);
inline constexpr char kRemove[] = "remove";
inline constexpr auto kRemovePath = Join(kPath, kRemove);
inline constexpr char kMarkUninstalled[] = "mark_uninstalled";
inline constexpr auto kMarkUninstalledPath = Join(kPath, kMarkUninstalled);
inline constexpr char kDeploy[] = "deploy";
inline constexpr auto kDeployPath = Join(kPath, kDeploy);
inline constexpr char kDownload[] = "download";
inline constexpr auto kDownloadPath = Join(kPath, kDownload);
inline constexpr char kUninstall[] = "uninstall";
inline constexpr auto kUninstallPath = Join(kPath, kUninstall);
inline constexpr char kQueryUninstallSteps[] = "query_uninstall_steps";
inline constexpr auto kQueryUninstallStepsPath = Join(kPath, kQueryUninstallSteps);
inline constexpr char kCheckForUpdate[] = "checkforupdate";
inline constexpr auto kCheckForUpdatePath = Join(kPath, kCheckForUpdate);
inline constexpr char kCancel[] = "cancel";
inline constexpr auto kCancelPath = Join(kPath, kCancel);
// The names mix lower case, underscores and inner capitals, and string comparison is
// case-sensitive, so each has to be kept letter for letter. Evening out the style would cut off a
// program built with the old text.
inline constexpr char kReleaseManifest[] = "releaseManifest";
inline constexpr auto kReleaseManifestPath = Join(kPath, kReleaseManifest);
inline constexpr char kInstallationViability[] = "installationViability";
inline constexpr auto kInstallationViabilityPath = Join(kPath, kInstallationViability);
inline constexpr char kAvailableToInstall[] = "availableToInstall";
inline constexpr auto kAvailableToInstallPath = Join(kPath, kAvailableToInstall);
inline constexpr char kQueryGuiData[] = "queryGuiData";
inline constexpr auto kQueryGuiDataPath = Join(kPath, kQueryGuiData);
inline constexpr char kQueryPushMessages[] = "queryPushMessages";
inline constexpr auto kQueryPushMessagesPath = Join(kPath, kQueryPushMessages);
}  // namespace Products

namespace UserAccount {
inline constexpr char kName[] = "useraccount";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kGet[] = "get";
inline constexpr auto kGetPath = Join(kPath, kGet);
inline constexpr char kLogin[] = "login";
inline constexpr auto kLoginPath = Join(kPath, kLogin);
inline constexpr char kPasswordLogin[] = "passwordlogin";
inline constexpr auto kPasswordLoginPath = Join(kPath, kPasswordLogin);
inline constexpr char kO2Login[] = "o2login";
inline constexpr auto kO2LoginPath = Join(kPath, kO2Login);
inline constexpr char kRefresh[] = "refresh";
inline constexpr auto kRefreshPath = Join(kPath, kRefresh);
inline constexpr char kLogout[] = "logout";
inline constexpr auto kLogoutPath = Join(kPath, kLogout);
inline constexpr char kLogoutLegacy[] = "logoutlegacy";
inline constexpr auto kLogoutLegacyPath = Join(kPath, kLogoutLegacy);
inline constexpr char kOptIn[] = "optin";
inline constexpr auto kOptInPath = Join(kPath, kOptIn);
}  // namespace UserAccount

namespace EventStream {
inline constexpr char kName[] = "eventstream";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kListener[] = "listener";
inline constexpr auto kListenerPath = Join(kPath, kListener);
inline constexpr char kValidate[] = "validate";
inline constexpr auto kValidatePath = Join(kPath, kValidate);
inline constexpr char kHelperProgress[] = "helper_progress";
inline constexpr auto kHelperProgressPath = Join(kPath, kHelperProgress);
inline constexpr char kHelperCompletion[] = "helper_completion";
inline constexpr auto kHelperCompletionPath = Join(kPath, kHelperCompletion);
}  // namespace EventStream

namespace SupportPackage {
inline constexpr char kName[] = "supportpackage";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kUpload[] = "upload";
inline constexpr auto kUploadPath = Join(kPath, kUpload);
}  // namespace SupportPackage

namespace Maintenance {
inline constexpr char kName[] = "maintenance";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kProduct[] = "product";
inline constexpr auto kProductPath = Join(kPath, kProduct);
// Gives "/tessel/v1/maintenance/analytics", a different node from Qvo::Analytics::kPath, which is
// "/qvo/v1/analytics".
inline constexpr char kAnalytics[] = "analytics";
inline constexpr auto kAnalyticsPath = Join(kPath, kAnalytics);
}  // namespace Maintenance

namespace System {
inline constexpr char kName[] = "system";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kInfo[] = "info";
inline constexpr auto kInfoPath = Join(kPath, kInfo);
// Hides Tessel::kHandshake within this namespace and names another node:
// "/tessel/v1/system/handshake" beside "/tessel/v1/handshake".
inline constexpr char kHandshake[] = "handshake";
inline constexpr auto kHandshakePath = Join(kPath, kHandshake);
inline constexpr char kBezel[] = "bezel";
inline constexpr auto kBezelPath = Join(kPath, kBezel);
inline constexpr char kDragDrop[] = "dragdrop";
inline constexpr auto kDragDropPath = Join(kPath, kDragDrop);
}  // namespace System

namespace FileUtils {
inline constexpr char kName[] = "fileUtils";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kExistence[] = "existence";
inline constexpr auto kExistencePath = Join(kPath, kExistence);
inline constexpr char kResolveNaming[] = "resolveNaming";
inline constexpr auto kResolveNamingPath = Join(kPath, kResolveNaming);
}  // namespace FileUtils
}  // namespace Tessel

// The local API for other programs.
namespace Qvo {
inline constexpr char kName[] = "qvo";
inline constexpr auto kPath = Root(kName);
// Separate from Tessel::kV1Path; the namespaces nested in Qvo find this one, so their paths start
// with "/qvo/v1".
inline constexpr auto kV1Path = Join(kPath, kV1);

inline constexpr char kAuthorize[] = "authorize";
inline constexpr auto kAuthorizePath = Join(kV1Path, kAuthorize);
inline constexpr char kUser[] = "user";
inline constexpr auto kUserPath = Join(kV1Path, kUser);
inline constexpr char kProducts[] = "products";
inline constexpr auto kProductsPath = Join(kV1Path, kProducts);
// "/qvo/v1/kvp/<name>": one property per name below it.
inline constexpr char kKvp[] = "kvp";
// Ends without a slash, so the path of one property needs both the slash and the name added.
inline constexpr auto kKvpPath = Join(kV1Path, kKvp);

namespace Service {
inline constexpr char kName[] = "service";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kLog[] = "log";
inline constexpr auto kLogPath = Join(kPath, kLog);
}  // namespace Service

namespace Analytics {
inline constexpr char kName[] = "analytics";
inline constexpr auto kPath = Join(kV1Path, kName);
inline constexpr char kStartSession[] = "startsession";
inline constexpr auto kStartSessionPath = Join(kPath, kStartSession);
inline constexpr char kStoreEvent[] = "storeevent";
inline constexpr auto kStoreEventPath = Join(kPath, kStoreEvent);
inline constexpr char kEndSession[] = "endsession";
inline constexpr auto kEndSessionPath = Join(kPath, kEndSession);
inline constexpr char kSendHome[] = "sendhome";
inline constexpr auto kSendHomePath = Join(kPath, kSendHome);
}  // namespace Analytics
}  // namespace Qvo

}  // namespace ServicePaths
}  // namespace ZT
