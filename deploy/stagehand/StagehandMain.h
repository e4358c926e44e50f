#pragma once

namespace ZT {

// The "stagehand" program: serves its name until SIGTERM or SIGINT, then stops in order
// (listener closed, a running deploy cancelled and waited for) and exits 0; 1 when it cannot
// listen.
int StagehandMain(int argc, char** argv);

}  // namespace ZT
