// The loopback server stands in for the maker's web servers in tests and benchmarks: what it
// adds to a request must be only its own work.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/Eventually.h"
#include "testing/HttpTestServer.h"
#include "testing/TestCertificates.h"
#include "testing/TestRoot.h"

namespace {

using ZT::test::HttpTestServer;

uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// This process's TCP socket with the local port and the peer port; -1 when there is none.
int socketBetween(uint16_t localPort, uint16_t peerPort) {
    DIR* folder = ::opendir("/proc/self/fd");
    int found = -1;
    for (dirent* entry = folder ? ::readdir(folder) : nullptr; entry != nullptr && found < 0;
         entry = ::readdir(folder)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;  // "." and ".."
        }
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof(local);
        socklen_t peerSize = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            portOf(local) == localPort && portOf(peer) == peerPort) {
            found = fd;
        }
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return found;
}

// The client's own end: the port the server sees it from.
uint16_t localPortOf(int fd) {
    sockaddr_storage local{};
    socklen_t size = sizeof(local);
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 ? portOf(local) : 0;
}

struct ServerCase {
    const char* name;
    bool tls;
};

class HttpTestServerConnectionTest : public ::testing::TestWithParam<ServerCase> {};

// An answer goes out as its head and then its body. Held back by Nagle's rule until the client
// acknowledges the head, which a client delays by up to 40 ms, the body would arrive late on
// every small answer: the server's connections send at once, as production web servers do.
TEST_P(HttpTestServerConnectionTest, SendsEachWriteAtOnce) {
    std::unique_ptr<HttpTestServer> server;
    if (GetParam().tls) {
        const ZT::test::TestCertificates certificates =
            ZT::test::TestCertificates::Create(ZT::test::TestRoot::makeFolder("tls"));
        server.reset(new HttpTestServer(HttpTestServer::TlsFiles{certificates.certificateChainFile,
                                                                 certificates.privateKeyFile}));
    } else {
        server.reset(new HttpTestServer());
    }
    server->start();

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    const uint16_t clientPort = localPortOf(client);

    int accepted = -1;
    ASSERT_TRUE(ZT::test::Eventually([&] {
        accepted = socketBetween(server->port(), clientPort);
        return accepted >= 0;
    }));
    int noDelay = 0;
    socklen_t size = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);

    ::close(client);
    server->stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, HttpTestServerConnectionTest,
                         ::testing::Values(ServerCase{"plain", false}, ServerCase{"tls", true}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
