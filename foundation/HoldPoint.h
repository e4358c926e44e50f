#pragma once

namespace ZT {

// A test seam that stops a run at a named point of its work, so that a test can kill the process
// exactly there. Off unless the variable kFolderVariable names a folder when the program starts;
// then a file "<folder>/<name>" makes pass(name) write "<folder>/<name>.held" and wait until the
// file "<folder>/<name>" is gone. Costs one getenv per pass otherwise.
class HoldPoint {
  public:
    static constexpr const char* kFolderVariable = "TARNBY_HOLD_POINTS";
    static constexpr const char* kHeldSuffix = ".held";
    // How often a held run looks whether it may go on.
    static constexpr int kPollMilliseconds = 20;

    // Whether any hold point can hold: a caller that builds a point's name checks this first.
    static bool armed();
    static void pass(const char* name);
};

}  // namespace ZT
