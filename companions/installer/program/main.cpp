// "Tarnby Service Installer": installs the service and the other packages of its bundle.
#include <log4cpp/Category.hh>

#include <cstdio>

#include "companions/installer/AppDelegate.h"
#include "companions/installer/InstallerStartup.h"
#include "companions/installer/InstallerValidationRows.h"

int main(int argc, char** argv) {
    // Console log lines show as they are written, into a pipe or a file too.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The environment is changed only here, before GTK starts any thread.
    ZT::InstallerStartup::MarkInstallingViaApplication(argc, argv);
    ZT::InstallValidation::UseRows(ZT::InstallerValidationRows());

    ZT::InstallerStartup::ConfigureLogging(ZT::InstallerStartup::kMainLogFileName, false);
    log4cpp::Category::getInstance("Installer").info("Installer started.");
    const int status = AppDelegate::Run(argc, argv);
    log4cpp::Category::shutdownForced();  // closes the log and frees its appenders
    return status;
}
