/*
 * Forwards TCP bytes between clients and a local server, and breaks a link when its answer reaches
 * the byte limit. The constructor opens the listener and starts one accept thread, which starts a
 * thread of its own for each client. These threads share only the stop flag and the counters,
 * which are atomic. Each loop waits in select for a short time, so that it sees the stop flag even
 * when no data moves. Sockets are closed only after the thread that uses them has been joined.
 */
#include "tests/support/CuttingRelay.h"

#include <algorithm>

namespace {

// The select time-out, 20 ms: about the longest an idle loop takes to notice stopping_.
constexpr long kPollMicroseconds = 20000;
constexpr int kBufferBytes = 64 * 1024;

// Sends all bytes; false when the peer went away.
bool SendAll(SOCKET socket, const char* data, int size) {
    // send may take only part of the data, so the loop goes on from the first unsent byte.
    while (size > 0) {
        const int sent = send(socket, data, size, 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

// The accept thread fills in client before the link's thread starts; that thread then sets server,
// and sets done as its last act. Once it is joined, both sockets may be closed.
struct CuttingRelay::Link {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    std::thread thread;
    std::atomic<bool> done{false};
};

CuttingRelay::CuttingRelay(unsigned short serverPort, long long cutAfterBytes)
    : serverPort_(serverPort), cutAfterBytes_(cutAfterBytes) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, SOMAXCONN) != 0)
        return;
    int length = sizeof address;
    // The address was bound with port 0, so the system chose the port and it has to be asked for.
    // After a failed setup port_ stays 0 and no thread runs.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

CuttingRelay::~CuttingRelay() {
    stopping_ = true;
    // The accept thread goes first: once it has ended, no link can be added and links_ can be
    // walked without a lock.
    if (acceptThread_.joinable())
        acceptThread_.join();
    for (auto& link : links_) {
        if (link->thread.joinable())
            link->thread.join();
        closesocket(link->client);
        closesocket(link->server);
    }
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    WSACleanup();
}

void CuttingRelay::AcceptLoop() {
    while (!stopping_) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener_, &ready);
        timeval wait{0, kPollMicroseconds};
        if (select(0, &ready, nullptr, nullptr, &wait) <= 0)
            continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        auto link = std::make_unique<Link>();
        link->client = client;
        Link* raw = link.get();
        // The thread keeps a plain pointer to the Link. That holds because the Link lives on the
        // heap: moving its unique_ptr, or growing links_, leaves it in place.
        raw->thread = std::thread([this, raw] {
            Relay(*raw);
            raw->done = true;
        });
        // Finished links are cleared when the next client arrives. Since done is set last, the
        // join hardly waits; INVALID_SOCKET then marks the entry for the erase below.
        for (auto& old : links_) {
            if (old->done && old->thread.joinable()) {
                old->thread.join();
                closesocket(old->client);
                closesocket(old->server);
                old->client = old->server = INVALID_SOCKET;
            }
        }
        links_.erase(std::remove_if(links_.begin(), links_.end(),
                                    [](const std::unique_ptr<Link>& l) {
                                        return l->client == INVALID_SOCKET;
                                    }),
                     links_.end());
        links_.push_back(std::move(link));
    }
}

void CuttingRelay::Relay(Link& link) {
    ++connections_;
    link.server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(serverPort_);
    if (connect(link.server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return;
    std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    long long answered = 0;
    while (!stopping_) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(link.client, &ready);
        FD_SET(link.server, &ready);
        timeval wait{0, kPollMicroseconds};
        if (select(0, &ready, nullptr, nullptr, &wait) <= 0)
            continue;
        if (FD_ISSET(link.client, &ready)) {
            const int got = recv(link.client, buffer.get(), kBufferBytes, 0);
            if (got <= 0 || !SendAll(link.server, buffer.get(), got))
                break;
        }
        if (FD_ISSET(link.server, &ready)) {
            int wanted = kBufferBytes;
            // Never reads past the cut. With a limit of 100000, a first read of 65536 bytes leaves
            // at most 34464 for the next ones, so the client gets exactly 100000.
            if (cutAfterBytes_ >= 0)
                wanted = static_cast<int>(std::min<long long>(wanted, cutAfterBytes_ - answered));
            const int got = wanted > 0 ? recv(link.server, buffer.get(), wanted, 0) : 0;
            if (got <= 0)
                break;
            // Counted before the send: the client may have its whole answer, and its caller
            // may read the count, before this thread runs again.
            answered += got;
            toClients_ += got;
            if (!SendAll(link.client, buffer.get(), got))
                break;
            // Only a link that reached the limit counts as a cut, not one whose server or client
            // ended it earlier.
            if (cutAfterBytes_ >= 0 && answered >= cutAfterBytes_) {
                ++cuts_;
                break;
            }
        }
    }
    // The link breaks: the client sees its answer end where it stands.
    shutdown(link.client, SD_BOTH);
    // Shutdown leaves both handles valid; AcceptLoop or the destructor closes them after the join.
    shutdown(link.server, SD_BOTH);
}
