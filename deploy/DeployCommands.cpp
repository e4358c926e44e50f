#include "deploy/DeployCommands.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include <log4cpp/Category.hh>

#include "deploy/DeployHistory.h"
#include "deploy/HostAppCheck.h"
#include "deploy/TesselHelperToolProgressAdapter.h"
#include "foundation/Log4Cpp.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "messaging/client/ProductAPI.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"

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

// Reads a file a client named with the client's rights, not root's: for the read, this thread's
// file-system user and group become the caller's.
bool readAsCaller(const std::string& path, const SocketPeer& caller, std::string& text) {
    const bool switchUser = ::geteuid() == 0 && caller.uid != 0;
    int previousUid = 0;
    int previousGid = 0;
    if (switchUser) {
        previousGid = ::setfsgid(caller.gid);
        previousUid = ::setfsuid(caller.uid);
    }
    const int read = ZTL::FileUtils::ReadTextFile(path, text);
    if (switchUser) {
        ::setfsuid(static_cast<uid_t>(previousUid));
        ::setfsgid(static_cast<gid_t>(previousGid));
    }
    return read == 0;
}

// A decimal whole number, or 0 for anything else.
long long wholeNumber(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (at == text.size()) {
        return 0;
    }
    for (size_t i = at; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
    }
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int DeployCommands::DoRegisterSuiteCommand(DeployCLI& cli) {
    deployLog().debug("ZT::DeployCLI::DoRegisterSuiteCommand");
    if (!cli.CallsService()) {
        deployLog().warn("Tessel is not enabled, can't register any suite.");
        return 0;
    }
    try {
        std::string text;
        if (!readAsCaller(cli.GetArgValue("registersuite="), cli.GetCaller(), text) ||
            text.empty()) {
            return 0;
        }
        ZTL::ProductData record;
        record.ParseJsonText(text);
        std::string token = ZTL::ProductAPI::GetTesselToken();
        if (token.empty()) {
            ZTL::SessionInfo session;
            if (ZTL::ProductAPI::Handshake(session) != 0) {
                return -1;
            }
            token = ZTL::ProductAPI::GetTesselToken();
            if (token.empty()) {
                return -1;
            }
        }
        _JSON_BUILDER_KX content;
        for (const std::string& key : record.GetKeys(true)) {
            const std::string value = record.GetValue(key);
            deployLog().debug("suite registration - appending payload key=value: " + key + "=" +
                              value);
            content.string(key, value);
        }
        content.string("tessel.session", token);
        content.string("client_pid", std::to_string(::getpid()));
        deployLog().debug("sending registerinstalledproduct message for product:\n" +
                          record.GetJson());
        TesselConnection connection(ServiceSocketPath());
        connection.connect();
        const std::unique_ptr<TesselCommandResponse> reply =
            connection.send(TesselCommand("/tessel/v1/registerinstalledproduct"), content,
                            kx_action_update, nullptr, false);
        if (reply) {
            deployLog().debug("registerinstalledproduct server response:\n" + reply->getText());
        }
        return 0;
    } catch (const std::exception& error) {
        deployLog().error(std::string("Caught exception in suite registration: ") + error.what());
        // Never a success: the code of "ERROR(1)" reads as -1.
        return ErrorCodeOfException(error.what());
    } catch (...) {
        deployLog().error("Caught unknown exception in suite registration.");
        return -2;
    }
}

int DeployCommands::DoFetchedInstallCommand(DeployCLI& cli, Deploy& engine) {
    deployLog().debug("ZT::DeployCLI::DoFetchedInstallCommand");
    const std::string version = cli.GetArgValue("version=");
    const std::string identifier = cli.GetArgValue("fetchinstall=");
    const std::string folder = cli.GetArgValue("downloaddir=");
    const ZTL::TesselClient::HelperToolSource source{"download", "ztdeploy",
                                                     cli.GetArgValue("taskid=")};
    const ZTL::TesselClient::HelperToolTargetContent target{identifier, version};
    engine.BeginRun();
    TesselHelperToolProgressAdapter adapter(engine.GetClient(), source, target);
    engine.SetCallService(cli.CallsService());
    engine.SetProgressListener(&adapter);
    const long taskId = static_cast<long>(wholeNumber(cli.GetArgValue("taskid=")));
    const long long listenerId = wholeNumber(cli.GetArgValue("eventstreamid="));
    int result = 1;
    try {
        engine.DownloadContent(identifier, version, folder, taskId, listenerId);
        // The folder deployment of what was fetched comes with the packages-folder step.
    } catch (const std::exception& error) {
        deployLog().error(std::string("Failed to download content: reason:") + error.what());
        deployLog().error("Fetched install failed.");
        result = -1;
    }
    engine.SetProgressListener(cli.GetProgressListener());
    return result;
}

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
    commands.keyed.push_back({"registersuite=", &DeployCommands::DoRegisterSuiteCommand});
    commands.keyed.push_back({"fetchinstall=", [engine](DeployCLI& cli) {
                                  return DoFetchedInstallCommand(cli, *engine);
                              }});
    // Repairing the service comes with the service installer; until then a repair fails plainly.
    commands.keyed.push_back({"repair=", [](DeployCLI& cli) {
                                  deployLog().error("Repair of " + cli.GetArgValue("repair=") +
                                                    " is not available in this helper");
                                  return -1;
                              }});
    commands.deploy = [engine](DeployCLI& cli) { return DoDeployCommand(cli, *engine); };
    commands.cancel = [engine] { engine->Cancel(); };
    return commands;
}

}  // namespace ZT
