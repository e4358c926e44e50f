// The job that the launch layer's tests load.
//   sleep              runs until a signal ends it
//   exit <status>      exits at once with the status
//   activated <name>   takes its handed-over socket, answers each client "pid=<pid>\n"
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/launchd/ActivatedSocket.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "sleep";
    if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    }
    if (mode == "activated" && argc > 2) {
        const int listener = ZT::TakeActivatedSocket(argv[2]);
        if (listener < 0 || std::getenv("LISTEN_PID") != nullptr) {
            return 3;
        }
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) {
                return 4;
            }
            const std::string reply = "pid=" + std::to_string(::getpid()) + "\n";
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    for (;;) {
        ::pause();
    }
}
