/*
 * Feeds a test's HTTP client through a real socket, so both the bytes sent and the timing of
 * answers are under the test's control. The accept loop hands each connection to the exchange
 * step, which parses the request, records it under a lock, wakes waiters, and only then runs the
 * handler and sends what it returns. Tests read the recorded list through copies, from their own
 * thread. Destroying the stub waits for handlers still running, so a handler that holds its answer
 * back must be released first.
 */
#pragma once
// A stand-in for the IDE's MCP endpoint in the tests: a loopback listener on its own thread
// that takes one request per connection, records it, answers the bytes a handler gives and
// closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ide-core/unicode.hpp"

namespace ide_mcp_test {

struct Received {
    std::string raw; // every byte of the request
    std::string request_line;
    // A header sent twice keeps its last value.
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    // An absent header and one with an empty value both give an empty string; has() tells them
    // apart.
    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// "HTTP/1.1 {status} X\r\n" with the headers, Connection: close, and the body.
inline std::string answer(int status,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    // No Content-Length is added here, so unless the caller passes one, the client finds the end
    // of the body by the connection closing.
    out += "Connection: close\r\n\r\n" + body;
    return out;
}

class IdeStub {
public:
    using Handler = std::function<std::string(const Received&, std::size_t index)>;

    // With `concurrent`, every connection is served on a thread of its own, so a handler may
    // hold its answer back while later requests are answered.
    explicit IdeStub(Handler handler, bool concurrent = false)
        : handler_(std::move(handler)), concurrent_(concurrent) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The port stays zero, which lets the kernel pick a free one, so that several stubs can
        // run at once.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        // Reads back the port the kernel chose, in network byte order.
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last: the socket is already listening, so a client may connect as soon as the
        // constructor returns.
        thread_ = std::thread([this] { serve(); });
    }

    // The shutdown makes a blocked accept fail, which ends the serving thread. The descriptor is
    // closed only after the joins, so its number cannot be reused while that thread still accepts
    // on it.
    ~IdeStub() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        // Only the serving thread adds workers, so the list is final once that thread has been
        // joined.
        for (auto& worker : workers_)
            worker.join();
        ::close(listener_);
    }

    IdeStub(const IdeStub&) = delete;
    IdeStub& operator=(const IdeStub&) = delete;

    std::uint16_t port() const { return port_; }

    std::vector<Received> received() const {
        std::lock_guard guard(lock_);
        return received_;
    }

    // Blocks until `count` requests have arrived (before they are answered); returns the last.
    Received wait_for(std::size_t count) const {
        std::unique_lock guard(lock_);
        // `count` must be at least 1. If more requests have arrived, the result is still number
        // `count`, not the newest.
        arrived_.wait(guard, [&] { return received_.size() >= count; });
        return received_[count - 1];
    }

private:
    void serve() {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (concurrent_) {
                workers_.emplace_back([this, fd] { exchange(fd); });
            } else {
                exchange(fd);
            }
        }
    }

    void exchange(int fd) {
        Received request = read_request(fd);
        std::size_t index;
        {
            std::lock_guard guard(lock_);
            // The index follows the order in which requests were completely read, which with
            // concurrent workers may differ from the order of connecting.
            index = received_.size();
            received_.push_back(request);
        }
        arrived_.notify_all();
        // Runs without the lock, so a handler may call received(). In concurrent mode several
        // handlers can run at once and must guard the state they share.
        write_all(fd, handler_(request, index));
        ::close(fd);
    }

    static Received read_request(int fd) {
        Received out;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (head_end == std::string::npos) {
                // Searches all bytes so far, so a blank line split between two reads is still
                // found.
                head_end = out.raw.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    parse_head(out, out.raw.substr(0, head_end));
                    length = std::stoul(
                        out.header("content-length").empty() ? "0" : out.header("content-length"));
                }
            }
            // With the head ending at offset 50 and a Content-Length of 10, reading stops once 64
            // bytes are in. Without that header the length is 0 and the blank line ends the
            // request.
            if (head_end != std::string::npos && out.raw.size() >= head_end + 4 + length) break;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // A peer that closes early still yields a record, holding whatever had arrived.
            if (n <= 0) break;
            out.raw.append(buffer, static_cast<std::size_t>(n));
        }
        if (head_end != std::string::npos) out.body = out.raw.substr(head_end + 4);
        return out;
    }

    static void parse_head(Received& out, const std::string& head) {
        std::size_t pos = 0;
        bool first = true;
        while (pos <= head.size()) {
            auto end = head.find("\r\n", pos);
            // The last line has no line break after it; `pos` then lands beyond the head and ends
            // the loop.
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            if (first) {
                out.request_line = line;
                first = false;
            } else if (auto colon = line.find(": "); colon != std::string::npos) {
                out.headers[ide_core::unicode::lower_ascii(line.substr(0, colon))] =
                    line.substr(colon + 2);
            }
            pos = end + 2;
        }
    }

    static void write_all(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE
            // that would kill the test program.
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    Handler handler_;
    bool concurrent_ = false;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;
    // Guards received_; mutable so that the const readers can take it.
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<Received> received_;
};

} // namespace ide_mcp_test
