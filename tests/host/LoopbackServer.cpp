/*
 * Answers HTTP requests on the loopback interface from a table of stored byte strings. The
 * constructor opens the listener and then starts a thread that takes one connection at a time; the
 * destructor stops and joins it. A request's path picks the stored answer, which goes out
 * unchanged before the connection is closed. Test threads and the serving thread share the routes
 * and the recorded heads, both guarded by lock_.
 */
#include "tests/host/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackServer::LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Started last: after a failed setup port_ stays 0 and there is no thread to join.
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    // Join before close, so that Serve never polls a closed descriptor.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::SetRaw(const std::string& path, const std::string& answer) {
    std::lock_guard<std::mutex> hold(lock_);
    routes_[path] = answer;
}

void LoopbackServer::SetBody(const std::string& path, const std::string& body) {
    SetRaw(path, Answer(200, body));
}

std::vector<std::string> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

std::string LoopbackServer::Answer(int status, const std::string& body,
                                   const std::string& moreHeaders) {
    // moreHeaders goes in as it is, so each field in it must bring its own CRLF.
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + moreHeaders +
           "Connection: close\r\n\r\n" + body;
}

void LoopbackServer::Serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ when nobody connects.
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd readable{client, POLLIN, 0};
            if (poll(&readable, 1, 5000) <= 0)
                break;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // "GET /a?x=1 HTTP/1.1" becomes "/a?x=1 HTTP/1.1", then "/a?x=1", then "/a".
        std::string path = head.substr(0, head.find("\r\n"));
        const std::size_t start = path.find(' ');
        path = start == std::string::npos ? "" : path.substr(start + 1);
        path = path.substr(0, path.find(' '));
        path = path.substr(0, path.find('?'));
        std::string answer;
        {
            std::lock_guard<std::mutex> hold(lock_);
            requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
            auto found = routes_.find(path);
            answer = found != routes_.end() ? found->second : Answer(404, "not here");
        }
        std::size_t sent = 0;
        while (sent < answer.size()) {
            // MSG_NOSIGNAL turns a client that hung up into an error return instead of SIGPIPE.
            const ssize_t n =
                send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(client, SHUT_WR);
        close(client);
    }
}
