// Arbitrary bytes into the server's read path over a real socket, in arbitrary pieces: the
// server never crashes, never keeps more than its body cap, and keeps serving.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServerListener.h"
#include "messaging/ServerRequest.h"

namespace {

class EchoListener : public ZT::ServerListener {
  public:
    EchoListener() : _root(new Root()) {
        _root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::BasicServerHandlerPart(
            "echo", [](const RefPtr<ZT::ServerRequest>& r) -> int16_t {
                r->respond(r->getContent());
                return 0;
            })));
    }
    int16_t handleClientRequest(const RefPtr<ZT::ServerRequest>& request) override {
        const int16_t status = _root->handleRequest(request);
        if (status != 0) {
            request->getMessageWriter()->setError(status);
        }
        return status;
    }

  private:
    class Root : public ZT::ServerResourceHandlerBase {
      public:
        const char* getResourceName() const override { return ""; }
    };
    RefPtr<ZT::ServerResourceHandlerBase> _root;
};

// The server listens in a fresh folder of its own, removed when the process ends.
struct Harness {
    Harness() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnby-fuzz-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            ::abort();
        }
        folder = pattern;
        path = folder + "/s";
        server = std::make_unique<ZT::DomainSocketServer>(path);
        server->setServerListener(&listener);
        if (!server->start()) {
            ::abort();
        }
    }
    ~Harness() {
        server->stop();
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder;
    std::string path;
    EchoListener listener;
    std::unique_ptr<ZT::DomainSocketServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, harness.path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        __builtin_trap();  // the server stopped listening
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    for (size_t at = 1; at < size; at += piece) {
        if (::send(fd, data + at, std::min(piece, size - at), MSG_NOSIGNAL) < 0) {
            break;  // the server closed on a bad preamble or an over-long body
        }
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    ::close(fd);
    return 0;
}
