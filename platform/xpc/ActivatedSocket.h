#pragma once

#include <string>

namespace ZT {
namespace xpc {

// Reads a listening socket handed over at start the way socket activation does: descriptors
// from 3 on, LISTEN_PID naming this process, LISTEN_FDS their count and LISTEN_FDNAMES their
// names, separated by ":". Answers the descriptor named `name` (close-on-exec from then on) or
// -1. The variables are read once and cleared, so no child inherits them, and each descriptor is
// handed out once. Only a listening Unix stream socket is taken.
int TakeActivatedSocket(const std::string& name);

}  // namespace xpc
}  // namespace ZT
