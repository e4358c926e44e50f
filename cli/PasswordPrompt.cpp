/*
 * Reads a password with the terminal's echo off and overwrites secrets in memory. A scope object
 * saves the terminal attributes, installs signal handlers and silences the terminal; its
 * destructor undoes this once the line is read. The handlers reach the saved attributes through
 * file-level variables, so one prompt can be active at a time.
 */
#include "cli/PasswordPrompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace qv1 {

namespace {

const int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP};

// Read by the signal handlers, which may only restore what was saved.
termios gSaved;
termios gSilent;
volatile sig_atomic_t gSilenced = 0;
struct sigaction gPrevious[sizeof(kRestoringSignals) / sizeof(kRestoringSignals[0])];
struct sigaction gPreviousContinue;

void onSignal(int signalNumber);

void install(int signalNumber, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    // Lets the waiting read resume after SIGCONT instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, previous);
}

void onSignal(int signalNumber) {
    const int saved = errno;
    if (signalNumber == SIGCONT) {
        // Back from a stop at the prompt: silence the terminal again.
        if (gSilenced) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSilent);
            // The stop reset SIGTSTP to its default action, so a second stop needs the handler
            // again; the null leaves the saved previous action untouched.
            install(SIGTSTP, nullptr);
        }
        errno = saved;
        return;
    }
    if (gSilenced) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
    }
    // The default action follows once this handler returns (the signal is blocked until then).
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    errno = saved;
}

// Echo off for its lifetime, restored however the prompt ends.
class SilentTerminal {
  public:
    SilentTerminal() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &gSaved) != 0) {
            return;
        }
        // Both attribute sets are complete before the first handler goes in, since a signal may
        // use them at once.
        gSilent = gSaved;
        gSilent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        for (size_t i = 0; i < sizeof(kRestoringSignals) / sizeof(kRestoringSignals[0]); ++i) {
            install(kRestoringSignals[i], &gPrevious[i]);
        }
        install(SIGCONT, &gPreviousContinue);
        // Set before echo goes off: a signal between the two steps then still restores the
        // terminal.
        gSilenced = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSilent);
        _active = true;
    }
    ~SilentTerminal() {
        if (!_active) {
            return;
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
        gSilenced = 0;
        for (size_t i = 0; i < sizeof(kRestoringSignals) / sizeof(kRestoringSignals[0]); ++i) {
            ::sigaction(kRestoringSignals[i], &gPrevious[i], nullptr);
        }
        ::sigaction(SIGCONT, &gPreviousContinue, nullptr);
    }
    SilentTerminal(const SilentTerminal&) = delete;
    SilentTerminal& operator=(const SilentTerminal&) = delete;

  private:
    bool _active = false;
};

}  // namespace

std::string ReadPassword(const char* prompt) {
    std::string password;
    {
        SilentTerminal silent;
        std::cout << prompt << std::flush;
        // End of input after some text still counts as a line; a read that fails gives an empty
        // password.
        if (!std::getline(std::cin, password)) {
            password.clear();
        }
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    }
    // The user's Enter was not echoed, so the line break is written here.
    std::cout << std::endl;
    return password;
}

void WipeSecret(std::string& secret) {
    // Volatile writes may not be optimized away, even though clear() follows at once.
    volatile char* bytes = secret.empty() ? nullptr : &secret[0];
    for (size_t i = 0; i < secret.size(); ++i) {
        bytes[i] = 0;
    }
    secret.clear();
}

}  // namespace qv1
