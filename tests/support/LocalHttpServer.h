// A small HTTP server on 127.0.0.1 for the download tests: each path answers with
// bytes the test gives, possibly cut off, held back until released, or never.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

struct HttpReply {
    std::string raw;                  // the whole answer, status line included
    std::size_t sendOnly = SIZE_MAX;  // send this many bytes of it, then close
    bool hold = false;                // wait for Release() before answering
    bool never = false;               // keep the connection open without answering
};

// A complete answer with the given status and body, and its Content-Length.
HttpReply Answer(const std::string& status, const std::string& body,
                 const std::string& extraHeaders = "");

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string Url() const;
    void Serve(const std::string& path, HttpReply reply);
    // Lets held answers go out.
    void Release();
    // Requests seen for a path so far.
    int Hits(const std::string& path) const;
    // The request line and headers of the last request.
    std::string LastRequest() const;

private:
    void AcceptLoop();
    void Handle(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::map<std::string, HttpReply> replies_;
    std::map<std::string, int> hits_;
    std::string lastRequest_;
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed again).
int UnusedPort();

}  // namespace kvtest
