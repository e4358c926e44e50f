/*
 * Starts the uninstaller and returns UninstallerMain's result as the exit status.
 */
#include "deploy/UninstallerCLI.h"

int main(int argc, char** argv) {
    return ZT::UninstallerMain(argc, argv);
}
