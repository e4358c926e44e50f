#pragma once

#include "deploy/Deploy.h"
#include "deploy/DeployCLI.h"

namespace ZT {

// The commands of the deploy language as the helper runs them, for the runner's table.
class DeployCommands {
  public:
    // The table around one deploy engine, which lives as long as the table.
    static DeployCLI::Commands Create();

    static constexpr const char* kPackagesFolderName = "packages";

    // "file=" (one archive) or else "dir=" (a packages folder; by default "packages" beside the
    // caller or the program) through the engine, started afresh for the command. Paths are read
    // with the caller's rights and copied into a root-private folder first. A deployment
    // exception is recorded with the engine and rolled back. Afterwards the shared folder's
    // permissions are repaired, whatever the outcome.
    static DeployResult DoDeployCommand(DeployCLI& cli, Deploy& engine);
    // "repair=": the named products (comma-separated) through an engine of its own; 0 or -1.
    static int DoRepairCommand(DeployCLI& cli);

    // "registersuite=": sends the product record in the named file (read with the caller's
    // rights) to the service; 0 also when service calls are off or the file is empty, -1 without
    // a client token, the code of an exception (never a success), -2 for any other exception.
    static int DoRegisterSuiteCommand(DeployCLI& cli);
    // "fetchinstall=": the engine cannot download, so this ends with -1 after reporting through
    // the helper-tool adapter; 1 when the download and the folder deployment ran.
    static int DoFetchedInstallCommand(DeployCLI& cli, Deploy& engine);

    // "list=": "hosts" prints the detected host applications as a JSON array, "installed" the
    // keys of the deploy history in byte order; other values print nothing. Always 0.
    static int DoListCommand(DeployCLI& cli);
};

}  // namespace ZT
