#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZT {
namespace test {

// Runs a built service program as a child process under the test's root (it inherits
// TARNBY_ROOT, HOME and the XDG folders), with its standard output and error in a file. The
// destructor kills a child that is still running.
class ServiceProcess {
  public:
    // How long waits last unless told otherwise. The service creates and primes its database
    // before it listens, which a sanitizer build on a busy machine takes many seconds for; the
    // waits poll, so a passing test never waits this long.
    static constexpr int kDefaultWaitMilliseconds = 60000;

    ServiceProcess(const std::string& program, const std::vector<std::string>& arguments = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool start();
    pid_t pid() const { return _pid; }
    bool signal(int signalNumber);
    // The exit status, 128 + the signal's number when a signal ended it, or -1 when it is still
    // running after the time-out.
    int waitForExit(int milliseconds = kDefaultWaitMilliseconds);
    bool isRunning();

    // Waits until a client can connect to the socket; false when the process ended or the
    // time ran out first.
    bool waitForSocket(const std::string& socketPath, int milliseconds = kDefaultWaitMilliseconds);
    // Waits until the service log holds the text.
    bool waitForLogLine(const std::string& text, int milliseconds = kDefaultWaitMilliseconds);

    // What the program wrote to standard output and error.
    std::string output() const;
    // The service log ("veltro-service.log" in the service's log folder under the root).
    static std::string serviceLog();
    static std::string serviceLogPath();
    // The lines of text that contain the needle, in order.
    static std::vector<std::string> linesContaining(const std::string& text,
                                                    const std::string& needle);

  private:
    std::string _program;
    std::vector<std::string> _arguments;
    std::string _outputPath;
    pid_t _pid = -1;
    int _status = -1;
};

}  // namespace test
}  // namespace ZT
