/*
 * Implements the "package" group, its list and query actions, and the request that query and
 * download share. An action declares the shared options, parses its words and lets PackageRequest
 * turn them into a name or a release id with criteria and platform. Query then asks the service,
 * writes the reply to the selected output, and leaves failures to reportFailure, which contacts
 * the service again to tell an unreachable service from a package that was not found.
 */
#include "cli/PackageCommands.h"

#include <iostream>

#include "cli/ActionOptions.h"
#include "cli/PackageDownloadCommand.h"
#include "cli/PackageNameHelper.h"
#include "cli/WaitNotice.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"

namespace qv1 {

namespace {
const char kPositionalHelp[] =
    "Positional arguments: these are the arguments that are entered without an option";
}  // namespace

// The order of the positional names is the order of the words: "foo 1.2 linux" sets name, version
// and platform. The last option is a list and takes whatever words follow, so extra words are not
// refused here.
void PackageRequest::declareOptions(ActionOptions& own) {
    own.add()("n,name", "product name to match", cxxopts::value<std::string>())(
        "v,product-version", "match product version criteria", cxxopts::value<std::string>())(
        "p,platform", "platform", cxxopts::value<std::string>())(
        "positional", kPositionalHelp, cxxopts::value<std::vector<std::string>>());
    own.positional({"name", "product-version", "platform", "positional"});
}

// A name that is a GUID moves to the release id and the name is emptied before conversion, because
// callers pick the kind of request by whether the name is empty. Options not given leave criteria
// at "*" and platform empty.
void PackageRequest::read(const cxxopts::ParseResult& parsed) {
    name = parsed.count("name") > 0 ? parsed["name"].as<std::string>() : "";
    if (PackageNameHelper::isValidGUID(name)) {
        releaseId = name;
        name.clear();
    }
    name = PackageNameHelper::convertFriendlyNameToIdentifier(name);
    if (parsed.count("product-version") > 0) {
        criteria = parsed["product-version"].as<std::string>();
    }
    if (parsed.count("platform") > 0) {
        platform = parsed["platform"].as<std::string>();
    }
}

void PackageRequest::reportFailure(const std::string& reply,
                                   const ZTL::RequestFailure& failure) const {
    ZTL::TesselClient client;
    ZTL::SessionInfo info;
    // When the service does not answer, that is the only line written: a "could not find" would
    // blame the package.
    if (client.Handshake(info) != 0) {
        std::cerr << "Could not connect to the service" << std::endl;
        return;
    }
    std::cerr << "package-query: could not find '" << (name.empty() ? releaseId : name)
              << "' with version-criteria='" << criteria << "'";
    if (!platform.empty()) {
        std::cerr << " for platform=" << platform;
    }
    std::cerr << std::endl;
    if (!reply.empty()) {
        std::cerr << reply << std::endl;
    }
    const std::string cause = failure.describe();
    if (!cause.empty()) {
        std::cerr << cause << std::endl;
    }
}

PackageCommandGroup::PackageCommandGroup() {
    registerCommand(std::make_shared<PackageListCommand>());
    registerCommand(std::make_shared<PackageQueryCommand>());
    registerCommand(std::make_shared<PackageDownloadCommand>());
}

int PackageListCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                        const CommonRuntimeOptions&) {
    if (FirstWord(args) == "help") {
        std::cout << ActionOptions("qv1 package list").help() << std::endl;
    }
    std::cerr << "package list is not available; run \"qv1 package query <name>\" for the "
                 "releases of a package."
              << std::endl;
    return 1;
}

int PackageQueryCommand::dispatchCommand(const std::vector<std::string>& args, int, char**,
                                         const CommonRuntimeOptions& options) {
    ActionOptions own("qv1 package query [identifier]");
    PackageRequest::declareOptions(own);
    if (FirstWord(args) == "help") {
        std::cout << own.help() << std::endl;
        return 1;
    }
    PackageRequest request;
    request.read(own.parse(args));
    if (request.name.empty() && request.releaseId.empty()) {
        std::cerr << "Missing product or release-uuid for query" << std::endl;
        return 1;
    }
    ZTL::TesselClient client;
    std::string reply;
    int32_t result = 0;
    {
        // The scope ends the wait notice before the reply or a failure report is written.
        const WaitNotice notice;
        // A release id already names one release, so the criteria and the platform go only with a
        // query by product.
        result = request.name.empty()
                     ? client.QueryReleasesByReleaseUUID(request.releaseId, reply)
                     : client.QueryReleasesByProduct(request.name, request.criteria, reply,
                                                     request.platform);
    }
    // A reply of nothing but blanks and line ends counts as empty, so "\r\n" is not printed as a
    // manifest.
    if (result == ZTL::kResultOk && reply.find_first_not_of(" \t\r\n") != std::string::npos) {
        options.out() << reply << std::endl;
        return 0;
    }
    if (result == ZTL::kResultOk) {
        // A reply without a body is no manifest: it fails like the other empty answers.
        request.reportFailure(std::string(), ZTL::RequestFailure());
        return ZTL::kResultBadReply;  // no body: 254 as an exit status
    }
    // The cause comes from the client that made the query; reportFailure uses a client of its own
    // for the handshake.
    request.reportFailure(reply, client.LastFailure());
    return result;
}

}  // namespace qv1
