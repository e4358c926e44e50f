#pragma once

#include <string>

namespace qv1 {

// Reads one line of standard input as a password, dropping only the line end. On a terminal
// echo is off while it is typed and comes back on every way out: Enter, end of input, and
// SIGINT, SIGTERM, SIGHUP or SIGTSTP (restored, then the signal takes its course). Input that
// is no terminal is read as it is, its attributes untouched.
std::string ReadPassword(const char* prompt);

// Overwrites the text's bytes before it is dropped.
void WipeSecret(std::string& secret);

}  // namespace qv1
