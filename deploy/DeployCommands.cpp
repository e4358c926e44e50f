#include "deploy/DeployCommands.h"

#include <algorithm>
#include <iostream>

#include <log4cpp/Category.hh>

#include "deploy/DeployHistory.h"
#include "deploy/HostAppCheck.h"
#include "foundation/Log4Cpp.h"

namespace ZT {

namespace {

log4cpp::Category& deployLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

int listHosts() {
    HostAppCheck check(false);
    if (!check.FindHosts(false) || check.GetFoundHosts().empty()) {
        std::cout << "[]" << std::endl;
        return 0;
    }
    const std::vector<HostAppSpec>& hosts = check.GetFoundHosts();
    deployLog().debug("ZT::HostAppCheck found " + std::to_string(hosts.size()) + " host apps... ");
    std::cout << "[" << std::endl;
    for (size_t i = 0; i < hosts.size(); ++i) {
        std::cout << hosts[i].ToJSON() << (i + 1 < hosts.size() ? "," : "") << std::endl;
    }
    std::cout << "]" << std::endl;
    return 0;
}

int listInstalled() {
    DeployHistory history(DeployHistory::GetDefaultLocation());
    std::vector<std::string> keys = history.GetInstalledManifestKeys();
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        std::cout << key << std::endl;
    }
    return 0;
}

}  // namespace

int DeployCommands::DoListCommand(DeployCLI& cli) {
    deployLog().debug("ZT::DeployCLI::DoListCommand");
    const std::string what = cli.GetArgValue("list=");
    if (what == "hosts") {
        return listHosts();
    }
    if (what == "installed") {
        return listInstalled();
    }
    if (what == "packages") {
        deployLog().warn("ListPackages not yet implemented.");
    } else if (what == "commands") {
        deployLog().warn("ListCommands: the commands are described in the helper's documentation.");
    }
    return 0;
}

DeployCLI::Commands DeployCommands::Create() {
    DeployCLI::Commands commands;
    commands.keyed.push_back({"list=", &DeployCommands::DoListCommand});
    // Package deployment arrives with the engine; until then a deploy line fails plainly.
    commands.deploy = [](DeployCLI&) {
        return DeployResult{kResult_failed, kDeployCode_OperationNotSupported,
                            "This helper cannot deploy packages yet"};
    };
    commands.cancel = [] {};
    return commands;
}

}  // namespace ZT
