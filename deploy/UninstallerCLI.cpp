/*
 * Lists installed products or removes one, driven by key=value arguments that Run turns into a
 * single command. An uninstall runs in stages: check the arguments, handshake with the service,
 * check who serves the socket, fetch the file list, vet the whole list, delete, then mark the
 * product uninstalled. No file is touched until the earlier stages have passed, so a refusal among
 * them leaves the product whole. Failures in an uninstall leave through one lambda that prints the
 * text, posts a failed completion where one can be received, and hands the code back. That code is
 * also kept in the object, where the program's entry point reads it to choose the exit status.
 */
#include "deploy/UninstallerCLI.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "deploy/TesselServiceInstaller.h"
#include "foundation/LocalSocket.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/Writer.h"
#include "messaging/ServiceSocket.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "platform/launchd/BootUnit.h"

namespace ZT {

namespace {

using Client = ZTL::TesselClient;

// Whether the process listening on the service socket is root or this process's user: a socket
// planted by anyone else names nothing that root would delete.
bool serviceEndTrusted() {
    const std::string path = ServiceSocketPath();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool trusted = false;
    // A path that fills sun_path would leave no room for its terminating NUL, so it is refused
    // instead of being cut to a different name. The zeroed address supplies the NUL for shorter
    // paths.
    if (path.size() < sizeof(address.sun_path)) {
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        SocketPeer peer;
        // The peer's identity is read only once connect has succeeded; a failure at either step
        // leaves the answer false.
        trusted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ReadSocketPeer(fd, peer) && (peer.uid == 0 || peer.uid == ::geteuid());
    }
    ::close(fd);
    return trusted;
}

}  // namespace

bool canUninstall(const std::string& identifier) {
    return identifier != UninstallerCLI::kNeverUninstalled;
}

UninstallerCLI::UninstallerCLI() : _client(std::make_unique<Client>()) {}

// Defined here because the header only forward-declares TesselClient, and unique_ptr needs the
// complete type to delete it.
UninstallerCLI::~UninstallerCLI() = default;

bool UninstallerCLI::IsSupportedArg(const std::string& key) const {
    return key == kArg_command || key == kArg_identifier || key == kArg_version ||
           key == kArg_taskId || key == kArg_log;
}

// Works on the text alone and never looks at the disk. With no root prefix,
// "/Applications/Foo.app" passes with two components, while "/Applications", "/a//b", "/a/../b"
// and "/a/b/" are refused.
bool UninstallerCLI::IsSafeDeletePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.back() == '/') {
        return false;
    }
    size_t components = 0;
    // Walks the components between slashes. For "/a/b" it takes "a" at 1 and "b" at 3, then at
    // becomes 5, past the size of 4, and the loop ends. A doubled slash shows up as an empty part.
    for (size_t at = 1; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        ++components;
        at = end + 1;
    }
    const std::string root = PlatformLocations::getRootPrefix();
    // The slash is part of the comparison, so a root of "/tmp/r" does not accept "/tmp/r2/x/y".
    if (!root.empty() && path.compare(0, root.size() + 1, root + "/") != 0) {
        return false;
    }
    // Never the root folder nor a top-level folder below it.
    size_t rootComponents = 0;
    for (char c : root) {
        rootComponents += c == '/' ? 1 : 0;
    }
    // Each slash in the root stands for one component. With root "/tmp/r" the minimum is 2 + 2, so
    // "/tmp/r/Library/x" passes and "/tmp/r/Library", with three, does not.
    return components >= rootComponents + 2;
}

void UninstallerCLI::PrintVersion() const {
    std::cout << "ztuninstaller version 1.0.0" << std::endl;
}

void UninstallerCLI::PrintAbout() const {
    std::cout << "ztuninstaller removes an installed Tarnby product." << std::endl;
}

void UninstallerCLI::PrintUsage() const {
    std::cout << "USAGE: " << exeName << " command=[list|uninstall]" << std::endl
              << " for uninstall, additional required arguments are:" << std::endl
              << " identifier=(product-identifier) version=(product-version)" << std::endl;
}

// Works on args and options that must already be filled. Version and about print first and do not
// stop a command given along with them; they end the run with 0 only when there are no arguments
// at all.
int UninstallerCLI::Run() {
    const bool hasKeys = !args.empty();
    if (!options.empty()) {
        const bool version = IsOptionPresent(kOpt_version);
        if (version) {
            PrintVersion();
        }
        if (IsOptionPresent(kOpt_about)) {
            PrintAbout();
            if (!hasKeys) {
                return 0;
            }
        } else if (!hasKeys && version) {
            return 0;
        }
    }
    if (!hasKeys) {
        std::cerr << "ERROR: no supported arguments provided." << std::endl;
        PrintUsage();
        return -1;
    }
    // Arguments without a command do nothing and count as success, unlike an unknown command,
    // which gives -1.
    if (!HasArg(kArg_command)) {
        return 0;
    }
    const std::string command = GetArgValue(kArg_command);
    if (command == "list") {
        return DoListCommand();
    }
    if (command == "uninstall") {
        _uninstallResult = DoUninstallCommand();
        return _uninstallResult;
    }
    std::cerr << "ERROR: unsupported command: " << command << std::endl;
    PrintUsage();
    return -1;
}

// The handshake comes before the query, and a nonzero result from either is returned before
// anything is printed, so output never holds half a list. No products gives an empty array.
int UninstallerCLI::DoListCommand() {
    ZTL::SessionInfo session;
    int32_t result = _client->Handshake(session);
    if (result != 0) {
        return result;
    }
    std::vector<ZTL::ProductData> products;
    result = _client->GetProducts(products,
                                  ZTL::TesselClient::ProductQuery().detailed().installedOnly());
    if (result != 0) {
        return result;
    }
    // Only the value goes through the JSON quoting; the key is inserted as it is, so it must be a
    // literal that needs no escaping. The last member of an object passes false, since JSON allows
    // no trailing comma.
    const auto member = [](const char* key, const std::string& value, bool comma) {
        std::string line = "    \"" + std::string(key) + "\" : ";
        ::json::AppendQuoted(line, value);
        return line + (comma ? "," : "");
    };
    std::cout << "[" << std::endl;
    for (size_t i = 0; i < products.size(); ++i) {
        std::cout << "  {" << std::endl
                  << member("identifier", products[i].GetValue("identifier"), true) << std::endl
                  << member("version", products[i].GetValue("version"), true) << std::endl
                  << member("product_type", products[i].GetValue("product_type"), false)
                  << std::endl
                  << "  }" << (i + 1 < products.size() ? "," : "") << std::endl;
    }
    std::cout << "]" << std::endl;
    return 0;
}

// Returns 0 or the code that was reported. A new check belongs before the deletion loop and should
// leave through fail, so that the caller hears of it.
int UninstallerCLI::DoUninstallCommand() {
    // The fail lambda captures source and target by reference, so a failure is posted with
    // whatever they hold at that moment. Until the path checks are over, the target is the empty
    // identifier with version "*".
    Client::HelperToolSource source{"uninstall", "ztuinstaller", "0"};
    Client::HelperToolTargetContent target{"", "*"};
    // One failed completion, then the code; 900 has nobody to tell.
    const auto fail = [&](int code, const std::string& text) {
        std::cerr << "Error: \"" << text << "\"" << std::endl;
        if (code != kNoService) {
            Client::HelperToolCompletion completion;
            completion.hasFailed = true;
            completion.errorCode = std::to_string(code);
            completion.errorContext = text;
            _client->PostHelperToolCompletion(source, target, completion);
        }
        return code;
    };
    // Tells the catch block how far the run got: an exception before the details arrive gives -1,
    // a later one kFailedAfterDetails.
    bool detailsArrived = false;
    try {
        const std::string identifier = GetArgValue(kArg_identifier);
        if (identifier.empty()) {
            return fail(kMissingIdentifier, "identifier=(value) is required for uninstall command.");
        }
        // Leaving this product in place is an expected outcome, so it posts a completion without
        // failure and returns 0, before the service is asked anything about it.
        if (!canUninstall(identifier)) {
            std::cout << "Product: " << identifier
                      << " is set to never uninstall, leaving on disk." << std::endl;
            _client->PostHelperToolCompletion(source, target, {});
            return 0;
        }
        const std::string version = GetArgValue(kArg_version);
        if (HasArg(kArg_taskId)) {
            source.taskId = GetArgValue(kArg_taskId);
        }
        if (version.empty()) {
            return fail(kMissingVersion, "version=(value) is required for uninstall command.");
        }
        ZTL::SessionInfo session;
        if (_client->Handshake(session) != 0) {
            return fail(kNoService, "Can't connect to The Veltro Service");
        }
        if (!serviceEndTrusted()) {
            return fail(kUntrustedService, "The service socket is not the service's");
        }
        Client::UninstallDetails details;
        // The service's own nonzero result is passed on unchanged, so the code reported here need
        // not be one of the class's constants.
        const int32_t queried = _client->GetUninstallDetails(identifier, version, details);
        if (queried != 0) {
            return fail(queried, "uninstall detail query failed");
        }
        detailsArrived = true;
        if (!details.canUninstall) {
            return fail(kNotPermitted, "Uninstall is not permitted");
        }
        // The whole list is checked before the first deletion. If the third of five paths is
        // refused, the first two are still on disk.
        for (const std::string& path : details.filesToRemove) {
            if (!IsSafeDeletePath(path)) {
                return fail(kUnsafePath, "Refusing to delete '" + path + "'");
            }
        }
        ZTL::ProductData product;
        product.SetValue("identifier", identifier);
        product.SetValue("version", version);
        target = {identifier, version};
        std::cout << "Uninstall started" << std::endl;
        const std::vector<std::string>& files = details.filesToRemove;
        std::vector<std::string> failed;
        // A file that cannot be deleted is noted and the loop goes on to the rest. Progress is
        // posted either way and carries the zero-based index, so with three files the last status
        // says 2 of 3, while the printed line says 3/3.
        for (size_t i = 0; i < files.size(); ++i) {
            std::cout << "Uninstalling file [" << i + 1 << "/" << files.size() << "] '" << files[i]
                      << "'" << std::endl;
            if (ZTL::FileUtils::DeleteNoFollow(files[i]) != 0) {
                failed.push_back(files[i]);
            }
            Client::HelperToolProgress progress{static_cast<int64_t>(i),
                                                static_cast<int64_t>(files.size()), files[i]};
            _client->PostHelperToolStatus(source, target, progress);
        }
        if (!failed.empty()) {
            // What is still on disk stays installed.
            return fail(kDeleteFailed, "Could not delete " + std::to_string(failed.size()) +
                                           " of " + std::to_string(files.size()) +
                                           " files, the first at '" + failed.front() + "'");
        }
        // The service's package also enabled a boot unit, which would start a removed program.
        std::string unitError;
        // The boot unit is removed only for the service's own package. This comes before the
        // product is marked, so a failure here leaves it registered.
        if (identifier == TesselServiceInstaller::kServiceIdentifier &&
            !BootUnit::Remove(unitError)) {
            return fail(kDeleteFailed, unitError);
        }
        std::cout << "Unregistering product: " << identifier << " version: " << version
                  << std::endl;
        // The mark is sent before the completion, so success is announced only after the service
        // has been told to drop the product.
        _client->MarkProductUninstalled(product);
        _client->PostHelperToolCompletion(source, target, {});
        return 0;
    } catch (const std::exception& error) {
        return fail(detailsArrived ? kFailedAfterDetails : -1, error.what());
    }
}

int UninstallerMain(int argc, const char* const* argv) {
    UninstallerCLI cli;
    const int result = cli.Run(argc, argv);
    // An exit status keeps only eight bits, in which 900 would turn into 132, so every failure
    // becomes a plain 1.
    return result == 0 && cli.GetUninstallResult() == 0 ? 0 : 1;
}

}  // namespace ZT
