#pragma once
// A TCP relay on 127.0.0.1 at an ephemeral port, in front of a real server on this machine: it
// passes every connection on to the server and breaks it once a given number of the answer's
// bytes (head included) have reached the client, as a flaky link does. It counts what it hands
// the clients. Threads of its own; the destructor stops it, also with connections open.

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CuttingRelay {
public:
    // cutAfterBytes < 0: never break a connection.
    CuttingRelay(unsigned short serverPort, long long cutAfterBytes);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    unsigned short port() const { return port_; }
    // Answer bytes handed to clients so far, over every connection.
    long long BytesToClients() const { return toClients_; }
    int Connections() const { return connections_; }
    int Cuts() const { return cuts_; }

private:
    struct Link;
    void AcceptLoop();
    void Relay(Link& link);

    unsigned short serverPort_;
    long long cutAfterBytes_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long long> toClients_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> cuts_{0};
    std::thread acceptThread_;
    std::vector<std::unique_ptr<Link>> links_; // touched by the accept thread only, then joined
};
