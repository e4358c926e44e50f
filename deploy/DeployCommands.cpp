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

DeployResult DeployCommands::DoDeployCommand(DeployCLI& cli, Deploy& engine) {
    deployLog().info("ZT::DeployCLI::DoDeployCommand");
    DeployResult outcome;
    if (!cli.HasArg("file=")) {
        if (cli.HasArg("dir=")) {
            // Packages folders are deployed by their own step, which this helper lacks yet.
            const std::string message = "Folder deployment is not available in this helper";
            deployLog().error(message);
            return {kResult_failed, kDeployCode_OperationNotSupported, message};
        }
        deployLog().info("No files to install.");
        return outcome;
    }
    engine.BeginRun();
    engine.SetVerbose(cli.IsVerbose());
    engine.SetCallService(cli.CallsService());
    engine.SetInstallingViaApp(cli.IsInstallingViaTarnbyApp());
    engine.SetHostedSxVersion(cli.GetHostedSxVersion());
    engine.SetLegacyUninstall(cli.IsOptionPresent("--legacyuninstall"));
    engine.SetProgressListener(cli.GetProgressListener());
    engine.SetErrorFlag(cli.HasErrorFlag());
    engine.SetSkipVeltroAppGui(cli.IsOptionPresent("--skipVeltroAppGui"));
    const std::string path = cli.GetArgValue("file=");
    try {
        deployLog().info("Deploying package at " + path);
        outcome = engine.DeployPackages({path}, true);
    } catch (const ZTDeploymentException& error) {
        deployLog().error(std::string("An Exception occured: ") + error.what());
        engine.AddDeployError(error);
        if (engine.WantsRollbacks()) {
            engine.Rollback();
        }
        cli.SetLastError(error.what());
        outcome = {kResult_failed, error.code, error.what()};
    } catch (const std::exception& error) {
        deployLog().error(std::string("exception caught in ZT::DeployCLI::Run(): \n") +
                          error.what());
        engine.Rollback();
        outcome = {kResult_failed, kDeployCode_StdException, error.what()};
    } catch (...) {
        const std::string message = "unknown exception caught in ZT::DeployCLI::Run()";
        deployLog().error(message);
        engine.Rollback();
        outcome = {kResult_failed, kDeployCode_UnknownException, message};
    }
    return outcome;
}

DeployCLI::Commands DeployCommands::Create() {
    auto engine = std::make_shared<Deploy>(true, false, false, nullptr);
    DeployCLI::Commands commands;
    commands.keyed.push_back({"list=", &DeployCommands::DoListCommand});
    commands.deploy = [engine](DeployCLI& cli) { return DoDeployCommand(cli, *engine); };
    commands.cancel = [engine] { engine->Cancel(); };
    return commands;
}

}  // namespace ZT
