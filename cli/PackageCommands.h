#pragma once

#include <string>
#include <vector>

#include "cli/Command.h"
#include "messaging/client/RequestFailure.h"

namespace cxxopts {
class ParseResult;
}

namespace qv1 {

class ActionOptions;

// "package": release manifests and downloads of packages the service offers.
class PackageCommandGroup : public CommandGroup {
  public:
    PackageCommandGroup();
    const char* getCommandIdentifier() const override { return "package"; }
    const char* getCommandOverview() const override {
        return "query, install, uninstall product and content";
    }
};

// Points to "query": the service has no list of every release.
class PackageListCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "list"; }
    const char* getCommandOverview() const override { return "list available product releases"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

class PackageQueryCommand : public Command {
  public:
    const char* getCommandIdentifier() const override { return "query"; }
    const char* getCommandOverview() const override { return "query details about a package"; }
    int dispatchCommand(const std::vector<std::string>& args, int argc, char** argv,
                        const CommonRuntimeOptions& options) override;
};

// What query and download ask for: a package (by identifier or friendly name) or a release id,
// version criteria and a platform.
struct PackageRequest {
    std::string name;
    std::string releaseId;
    std::string criteria = "*";
    std::string platform;

    // Declares the shared options on `own`.
    static void declareOptions(ActionOptions& own);
    // Reads them from parsed words; GUIDs become release ids, friendly names identifiers.
    void read(const cxxopts::ParseResult& parsed);
    // The failure report: whether the service answers, and what it did not find, then why on a
    // line of its own when the client could tell.
    void reportFailure(const std::string& reply, const ZTL::RequestFailure& failure) const;
};

}  // namespace qv1
