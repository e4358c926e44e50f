#pragma once

#include <string>

namespace ZT {

// The hand-over of a listening socket from the launch layer to the job it starts, in the form
// that socket activation uses elsewhere: the sockets from descriptor 3 on, and the environment
// LISTEN_FDS=<count>, LISTEN_PID=<the job's pid>, LISTEN_FDNAMES=<name>[:<name>...].
constexpr int kFirstActivatedDescriptor = 3;

// The listening Unix stream socket handed over under the name (a MachServices name), made
// close-on-exec; -1 when none was handed to this process. The variables are read once and
// cleared, so that children do not believe the sockets are theirs, and each descriptor is
// handed out once.
int TakeActivatedSocket(const std::string& name);

}  // namespace ZT
