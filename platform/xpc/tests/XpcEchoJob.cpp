// A small service for tests: listens on the name given as its argument (adopting a socket handed
// over at start) and answers each message that wants a reply with its "text", the job's pid and
// whether the socket was handed over. Ends cleanly on SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "platform/xpc/Connection.h"
#include "platform/xpc/Listener.h"

using namespace ZT::xpc;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xpc_echo_job <service name>\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Listener listener(argv[1]);
    listener.setPeerHandler([&listener](const std::shared_ptr<Connection>& peer) {
        std::weak_ptr<Connection> weak = peer;
        const bool activated = listener.isActivated();
        peer->setEventHandler([weak, activated](const Event& event) {
            auto connection = weak.lock();
            if (!connection || event.isError() || !event.message().expectsReply()) {
                return;
            }
            Dictionary reply = event.message().createReply();
            const std::string* text = event.message().getString("text");
            reply.setString("text", text != nullptr ? *text : "");
            reply.setInt64("pid", ::getpid());
            reply.setBool("activated", activated);
            connection->sendMessage(reply);
        });
        peer->resume();
    });
    try {
        listener.resume();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    listener.cancel();
    return 0;
}
