/*
 * Answers HTTP requests on loopback with prepared bytes. One thread accepts connections and starts
 * a handler thread for each; the handler reads the headers, records the request, looks up the
 * reply by path and sends it. mutex_ guards the replies, counters and release flag shared with the
 * test's thread. Socket reads wait in steps of at most 100 ms, so the threads notice stop_ soon.
 */
#include "tests/support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kvtest {
namespace {

int BindLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Needed after binding to port 0, where the kernel picks the number.
int PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Waits up to 100 ms for fd to become readable.
bool Readable(int fd) {
    // Hang-ups and errors also count as readable, so the following recv reports them.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 100) > 0;
}

}  // namespace

// Each line in extraHeaders must end in its own CRLF, because the CRLF added after them is the
// blank line that ends the headers.
HttpReply Answer(const std::string& status, const std::string& body,
                 const std::string& extraHeaders) {
    HttpReply reply;
    reply.raw = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    return reply;
}

LocalHttpServer::LocalHttpServer() {
    // The socket listens before the constructor returns, so a client may connect at once and wait
    // in the backlog.
    listenFd_ = BindLoopback(0);
    listen(listenFd_, 16);
    port_ = PortOf(listenFd_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: stop_ is set before held handlers wake, so they send nothing, and the
// acceptor ends before handlers_ is walked, because it appends to it.
LocalHttpServer::~LocalHttpServer() {
    stop_ = true;
    Release();
    acceptor_.join();
    for (std::thread& t : handlers_) t.join();
    close(listenFd_);
}

std::string LocalHttpServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void LocalHttpServer::Serve(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void LocalHttpServer::Release() {
    std::lock_guard lock(mutex_);
    // Never cleared again: answers held after this go out at once.
    release_ = true;
    released_.notify_all();
}

int LocalHttpServer::Hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string LocalHttpServer::LastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

void LocalHttpServer::AcceptLoop() {
    while (!stop_) {
        if (!Readable(listenFd_)) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        handlers_.emplace_back([this, fd] { Handle(fd); });
    }
}

void LocalHttpServer::Handle(int fd) {
    std::string request;
    char buffer[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
        if (!Readable(fd)) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // For "GET /a.bin HTTP/1.1" the spaces are at 3 and 10, which gives "/a.bin". A malformed
    // request gets an empty path.
    std::size_t start = request.find(' ');
    std::size_t end = request.find(' ', start + 1);
    std::string path = start == std::string::npos || end == std::string::npos
                           ? std::string()
                           : request.substr(start + 1, end - start - 1);
    HttpReply reply = Answer("404 Not Found", "no such file\n");
    {
        std::unique_lock lock(mutex_);
        // Counted before any hold, so a test can see that a held request has arrived.
        ++hits_[path];
        lastRequest_ = request;
        if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
        // The wait gives up the mutex, so other requests and Release can go on.
        if (reply.hold) released_.wait(lock, [this] { return release_; });
    }
    if (reply.never) {
        while (!stop_) Readable(fd);
    } else if (!stop_) {
        // A shorter sendOnly cuts the bytes but not the Content-Length, so the client sees a
        // broken transfer.
        std::size_t count = std::min(reply.sendOnly, reply.raw.size());
        std::size_t sent = 0;
        while (sent < count) {
            // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test
            // program.
            ssize_t n = send(fd, reply.raw.data() + sent, count - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

int UnusedPort() {
    int fd = BindLoopback(0);
    int port = PortOf(fd);
    close(fd);
    return port;
}

}  // namespace kvtest
