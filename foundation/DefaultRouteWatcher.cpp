/*
 * Decides whether a default route is usable by reading the kernel's link and route tables over
 * netlink, and repeats that when they change. start opens a subscription socket, takes a first
 * full reading on a separate short-lived socket and hands the result to the thread. The thread
 * reports it, then sleeps in poll until a change or a wake-up arrives. Change messages serve only
 * as a trigger: their content is thrown away and both tables are read afresh. The thread and the
 * watcher share ownership of the state, so it outlives whichever goes first.
 */
#include "foundation/DefaultRouteWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/WatcherThread.h"

namespace ZT {

namespace {

// NLMSG_OK with the byte count kept signed: NLMSG_NEXT may take it below zero, which ends the walk.
bool messageFits(const nlmsghdr* header, int left) {
    // The order matters: the header's own length field may be read only once a whole header is
    // known to be in the buffer.
    return left >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<unsigned int>(left);
}

constexpr size_t kReceiveBufferSize = 32 * 1024;
// A dump that never ends is not waited for longer than this.
constexpr int kDumpTimeoutMs = 5000;

// Owns one descriptor, with -1 for none. Copying is disabled because two owners would close the
// same number twice.
class Socket {
  public:
    Socket() = default;
    ~Socket() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd = -1;
};

// With groups 0 the socket receives only answers to its own requests; a group mask subscribes it
// to change messages. If bind fails, the descriptor stays in the Socket and is closed by its
// destructor.
bool openRouteSocket(Socket& socket, unsigned groups) {
    socket.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket.fd < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    return bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

void readLink(const nlmsghdr* header, std::map<int, unsigned>& flags) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return;
    }
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    flags[info->ifi_index] = info->ifi_flags;
}

void readRoute(const nlmsghdr* header, std::vector<DefaultRouteWatcher::DefaultRoute>& routes) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return;
    }
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // A destination length of 0 matches every address, which makes the route a default one. The
    // type test leaves out defaults that reject or drop traffic instead of forwarding it.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST ||
        (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)) {
        return;
    }
    // The header field has only 8 bits, so a table such as 1000 cannot be held in it; the
    // RTA_TABLE attribute carries the full number and replaces this value when present.
    uint32_t table = route->rtm_table;
    DefaultRouteWatcher::DefaultRoute result;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
            // Copied byte by byte because attribute data is not guaranteed to be aligned for the
            // type.
            std::memcpy(&table, RTA_DATA(attribute), sizeof(table));
        } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(attribute), sizeof(index));
            result.interfaces.push_back(index);
        } else if (attribute->rta_type == RTA_MULTIPATH) {
            // A route with several next hops packs them into this one attribute, each with its own
            // interface. The count is signed since stepping by the aligned length may take it
            // below zero, which ends the loop.
            int left = static_cast<int>(RTA_PAYLOAD(attribute));
            const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
            while (left >= static_cast<int>(sizeof(rtnexthop)) &&
                   hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= left) {
                result.interfaces.push_back(hop->rtnh_ifindex);
                left -= RTNH_ALIGN(hop->rtnh_len);
                hop = RTNH_NEXT(hop);
            }
        }
    }
    // The local table holds the host's own addresses, never a way out.
    if (table != RT_TABLE_LOCAL) {
        routes.push_back(result);
    }
}

// Sends one dump request and reads the answer to its end.
bool dump(int fd, uint16_t type, std::map<int, unsigned>& flags,
          std::vector<DefaultRouteWatcher::DefaultRoute>& routes) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    // Shared by all dumps in the process, so each request gets its own number and its answers can
    // be told from others.
    static std::atomic<uint32_t> sequence{1};
    const uint32_t seq = sequence.fetch_add(1);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.body.rtgen_family = AF_UNSPEC;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        return false;
    }
    std::vector<char> buffer(kReceiveBufferSize);
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kDumpTimeoutMs) <= 0) {
            return false;
        }
        const ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
        if (size < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        int left = static_cast<int>(size);
        // One receive may hold many messages and one dump may span many receives, so running out
        // of messages here only leads to the next receive. The dump is complete at NLMSG_DONE.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); messageFits(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != seq) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            if (header->nlmsg_type == RTM_NEWLINK) {
                readLink(header, flags);
            } else if (header->nlmsg_type == RTM_NEWROUTE) {
                readRoute(header, routes);
            }
        }
    }
}

}  // namespace

bool DefaultRouteWatcher::HasUsableDefaultRoute(const std::map<int, unsigned>& interfaceFlags,
                                                const std::vector<DefaultRoute>& routes) {
    for (const auto& route : routes) {
        for (int index : route.interfaces) {
            // An interface missing from the link table is skipped, not treated as a failure: it
            // may have appeared or gone between the two dumps. One working interface on one route
            // is enough for true.
            auto it = interfaceFlags.find(index);
            if (it == interfaceFlags.end()) {
                continue;
            }
            const unsigned flags = it->second;
            if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) {
                return true;
            }
        }
    }
    return false;
}

bool DefaultRouteWatcher::ReadOnce(bool& available) {
    Socket socket;
    if (!openRouteSocket(socket, 0)) {
        return false;
    }
    std::map<int, unsigned> flags;
    std::vector<DefaultRoute> routes;
    // Links come first and routes second on the same socket; the first answer is read to its end
    // before the second request is sent. The output is written only when both succeed.
    if (!dump(socket.fd, RTM_GETLINK, flags, routes) ||
        !dump(socket.fd, RTM_GETROUTE, flags, routes)) {
        return false;
    }
    available = HasUsableDefaultRoute(flags, routes);
    return true;
}

// Held through shared_ptr by the watcher and by the running thread, so a callback that destroys
// the watcher does not pull the state from under the loop.
struct DefaultRouteWatcher::State {
    Callback callback;
    Socket changes;
    int wakeFd = -1;
    bool started = false;
    bool startResult = false;
    std::atomic<bool> stopping{false};
    std::mutex threadMutex;  // held while `thread` is assigned
    std::thread thread;

    ~State() {
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    // Empties the subscription socket; the tables are read whole afterwards anyway.
    void drain() {
        // Reads without blocking until the queue is empty. ENOBUFS reports lost messages, not an
        // empty queue, so reading goes on. Three queued changes thus lead to one reading and one
        // callback.
        std::vector<char> buffer(kReceiveBufferSize);
        while (recv(changes.fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0 ||
               errno == ENOBUFS || errno == EINTR) {
        }
    }

    // Starts with the reading that start took; the subscription was open before it, so no change
    // since is missed.
    static void run(std::shared_ptr<State> self, bool available) {
        // The thread object is complete before the first callback can stop it.
        { std::lock_guard<std::mutex> started(self->threadMutex); }
        bool readable = true;
        while (!self->stopping.load()) {
            if (readable && !self->stopping.load()) {
                self->callback(available);
            }
            // No time limit is needed, because the wake descriptor is polled beside the changes
            // and ends the sleep when a stop is requested. The flag is tested again after poll,
            // before any further reading.
            pollfd fds[2] = {{self->wakeFd, POLLIN, 0}, {self->changes.fd, POLLIN, 0}};
            int ready = -1;
            do {
                ready = poll(fds, 2, -1);
            } while (ready < 0 && errno == EINTR && !self->stopping.load());
            if (ready < 0 || self->stopping.load()) {
                break;
            }
            // POLLERR here is the kernel dropping changes for want of room; the whole tables
            // are read again anyway.
            self->drain();
            // A reading that fails between changes is skipped; the next change reads again.
            readable = ReadOnce(available);
        }
    }
};

DefaultRouteWatcher::DefaultRouteWatcher(Callback callback) : _state(std::make_shared<State>()) {
    _state->callback = std::move(callback);
}

DefaultRouteWatcher::~DefaultRouteWatcher() {
    stop();
}

bool DefaultRouteWatcher::start() {
    State& state = *_state;
    if (state.started) {
        return state.startResult;
    }
    // Set before the attempt, so start works once: after a failure later calls return false
    // without trying again, and after a success they return true without a second thread.
    state.started = true;
    state.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool available = false;
    if (state.wakeFd < 0 ||
        !openRouteSocket(state.changes, RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE) ||
        !ReadOnce(available)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state.threadMutex);
        // Passing the shared pointer by value gives the thread its own share of the state.
        state.thread = std::thread(&State::run, _state, available);
    }
    state.startResult = true;
    return true;
}

void DefaultRouteWatcher::stop() {
    State& state = *_state;
    // The destructor comes through here as well, so this can run with no thread started or for a
    // second time.
    StopWatcherThread(state.stopping, state.wakeFd, state.thread);
}

}  // namespace ZT
