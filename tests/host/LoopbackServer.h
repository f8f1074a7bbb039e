#pragma once
// A small HTTP server on 127.0.0.1 for the release tool's native tests: each path answers with
// the raw bytes its route gives (status line, header fields and body as they are, so that an
// answer can be cut short, oversized or malformed), then closes the connection. It records
// every request's head. Runs on a thread of its own until it goes away.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    std::string Url(const std::string& path) const;

    // The answer to a path (the query is not part of it); 404 for a path without one.
    void SetRaw(const std::string& path, const std::string& answer);
    // A 200 answer with a Content-Length.
    void SetBody(const std::string& path, const std::string& body);
    // The heads of the requests so far.
    std::vector<std::string> Requests() const;

    static std::string Answer(int status, const std::string& body,
                              const std::string& moreHeaders = "");

private:
    void Serve();

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::map<std::string, std::string> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
