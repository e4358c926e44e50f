/*
 * Hands the command line to the service and returns its exit status.
 */
#include "service/main/TesselServiceMain.h"

int main(int argc, char** argv) {
    return ZT::TesselServiceMain::run(argc, argv);
}
