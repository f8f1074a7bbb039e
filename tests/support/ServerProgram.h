#pragma once
// Servers that publishers and their users really run, as Linux processes of the test on
// 127.0.0.1: nginx (tools/nginx.sh) and the HTTP proxy tinyproxy (tools/tinyproxy.sh). Each
// gets free ports and a folder of its own under the build's "servers" folder for its
// configuration and logs, and is stopped, and its folder removed, when the object goes away,
// also when the test failed. (tools/test.sh ends any that a crashed test left behind.)

#include "tests/support/HostCommand.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ServerProgram {
public:
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // Whether it started and accepts connections.
    bool Ready() const { return ready_; }
    // What it said on its way (its log, standard error): for a failure message.
    std::string Errors() const;

protected:
    // `name` names its folder and the pid file the program writes once it listens.
    explicit ServerProgram(const std::string& name);
    ~ServerProgram();
    // Picks ports, then runs tools/SCRIPT with the folder and `arguments()` until the program
    // has written its pid file (another program may take a free port first: three tries).
    void Start(const std::string& script, const std::function<void()>& pickPorts,
               const std::function<std::string()>& arguments);
    // A file of its folder.
    std::string ReadFile(const std::string& name) const;

    std::string name_;
    std::string folder_; // Linux path
    std::unique_ptr<HostProcess> process_;
    bool ready_ = false;
};

// nginx serving a folder over http at 127.0.0.1, and over https at "localhost" with the test
// PKI's certificate for localhost (its root is trusted in the test prefix).
class Nginx : public ServerProgram {
public:
    // `root` is a Windows path; `limitRate` slows every response to that rate (nginx's
    // limit_rate, "2m" say), none when empty.
    explicit Nginx(const std::wstring& root, const std::string& limitRate = "");

    unsigned short httpPort() const { return httpPort_; }
    unsigned short httpsPort() const { return httpsPort_; }
    // "http://127.0.0.1:PORT" or "https://localhost:PORT".
    std::wstring Server(bool https) const;

    struct Request {
        std::string method, path, query; // path as sent (percent-encoded), without the query
        int status = 0;
        long long bytes = 0;
    };
    // Every request answered so far, in order.
    std::vector<Request> Requests() const;

private:
    unsigned short httpPort_ = 0, httpsPort_ = 0;
};

// tinyproxy on 127.0.0.1: an HTTP proxy that also tunnels (CONNECT).
class Tinyproxy : public ServerProgram {
public:
    Tinyproxy();
    unsigned short port() const { return port_; }
    // The request lines it passed on, in order: "GET http://127.0.0.1:8080/x?y HTTP/1.1",
    // "CONNECT localhost:8443 HTTP/1.1".
    std::vector<std::string> Requests() const;

private:
    unsigned short port_ = 0;
};
