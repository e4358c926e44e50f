#pragma once

#include "deploy/DeployCLI.h"

namespace ZT {

// The commands of the deploy language as the helper runs them, for the runner's table.
class DeployCommands {
  public:
    static DeployCLI::Commands Create();

    // "list=": "hosts" prints the detected host applications as a JSON array, "installed" the
    // keys of the deploy history in byte order; other values print nothing. Always 0.
    static int DoListCommand(DeployCLI& cli);
};

}  // namespace ZT
