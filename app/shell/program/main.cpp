// "Veltro App": the desktop application hosting the web interface.
#include <cstdio>

#include "app/shell/TarnbyAppDelegate.h"

int main(int argc, char** argv) {
    // Console log lines show as they are written, into a pipe or a file too.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return ZT::TarnbyAppDelegate::Run(argc, argv);
}
