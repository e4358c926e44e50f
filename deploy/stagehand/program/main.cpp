/*
 * Hands the process arguments to StagehandMain and exits with its result.
 */
#include "deploy/stagehand/StagehandMain.h"

int main(int argc, char** argv) {
    return ZT::StagehandMain(argc, argv);
}
