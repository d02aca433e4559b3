// The TCP transport: a blocking stream with Nagle switched off, written directly by the main
// loop and read through a duplicate handle by the agent reader thread.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "ide-kiv-attach/link.hpp"

namespace ide_kiv_attach {

namespace {

// Bounds the connection attempt as a whole, not each wait, and does not cover the name lookup
// before it.
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(5);
// How often a write waiting for the agent looks whether the editor is leaving.
constexpr int LOOK_AGAIN_MS = 50;
constexpr std::string_view ABANDONED = "调试已结束，断开时还没有发完，已放弃发送";

struct Address {
    sockaddr_storage storage{};
    socklen_t len = 0;
};

// Numeric IPv4 and IPv6 addresses are tried first and need no lookup. For a name, the first
// address the resolver lists is the one used; later ones are not tried if it does not answer.
ide_core::Result<Address> resolve(const std::string& host, std::uint16_t port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.len = sizeof(sockaddr_in);
        return a;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.len = sizeof(sockaddr_in6);
        return a;
    }
    if (host.find('\0') != std::string::npos) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("cannot resolve {}", host));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have their own text.
        std::string text =
            rc == EAI_SYSTEM ? ide_core::IdeError::from_errno(errno).message : ::gai_strerror(rc);
        return ide_core::fail(ide_core::ErrorKind::Io, text);
    }
    if (list == nullptr)
        return ide_core::fail(ide_core::ErrorKind::NotFound,
                              fmt::format("cannot resolve {}", host));
    // Copied out because the list is freed before returning.
    std::memcpy(&a.storage, list->ai_addr, list->ai_addrlen);
    a.len = list->ai_addrlen;
    ::freeaddrinfo(list);
    return a;
}

ide_core::Result<Fd> connect_with_timeout(const Address& a) {
    // Non-blocking just for the connect, so that the wait can be bounded by poll.
    Fd sock(::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return ide_core::fail_errno(errno);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.len) != 0) {
        // An interrupted connect carries on in the background, so EINTR is waited for like
        // EINPROGRESS instead of calling connect again.
        if (errno != EINPROGRESS && errno != EINTR) return ide_core::fail_errno(errno);
        auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
        for (;;) {
            // Worked out anew on each pass, so interruptions do not stretch the deadline: a signal
            // after 2 s leaves a wait of about 3 s.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ide_core::fail_errno(ETIMEDOUT);
            pollfd p{sock.get(), POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
            if (n < 0) {
                if (errno == EINTR) continue;
                return ide_core::fail_errno(errno);
            }
            if (n == 0) continue; // the loop head decides whether time is up
            // The socket polls ready when the attempt fails as well as when it succeeds; SO_ERROR
            // tells which.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return ide_core::fail_errno(errno);
            if (err != 0) return ide_core::fail_errno(err);
            break;
        }
    }
    // Back to blocking, because TcpReader waits in recv and would take EAGAIN for a failed link.
    // The duplicate made later shares this flag.
    int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ide_core::fail_errno(errno);
    // The line feed is sent apart from its line, and with Nagle on it could be held until the
    // agent acknowledged the text. A failure here is ignored, as it costs speed and not
    // correctness.
    int one = 1;
    (void)::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sock;
}

} // namespace

ide_core::Result<Link> open_tcp_link(const TcpTarget& target, StopFlag leaving) {
    auto address = resolve(target.host, target.port);
    if (!address) return std::unexpected(address.error());
    auto sock = connect_with_timeout(*address);
    if (!sock) return std::unexpected(sock.error());
    // Each half closes its own descriptor, but both name one connection, so a shutdown by the
    // writer also ends a recv blocked in the reader.
    Fd copy(::fcntl(sock->get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return ide_core::fail_errno(errno);
    Link link;
    link.reader = std::make_unique<TcpReader>(std::move(copy));
    link.writer = std::make_unique<TcpWriter>(std::move(*sock), std::move(leaving));
    return link;
}

ide_core::Status TcpWriter::send_line(std::string_view line) {
    if (auto ok = send_all(line); !ok) return ok;
    return send_all("\n");
}

// Sends everything or fails; a partial send just shortens what is left, so 4 bytes taken out of 10
// leave 6 for the next pass.
ide_core::Status TcpWriter::send_all(std::string_view bytes) {
    if (abandoned_) return ide_core::fail(ide_core::ErrorKind::Cancelled, std::string(ABANDONED));
    // Set at the first blocked attempt that finds `leaving_` raised. Later progress does not
    // extend it, and an agent that keeps taking bytes never reaches the check.
    std::optional<std::chrono::steady_clock::time_point> give_up;
    while (!bytes.empty()) {
        // Without waiting in the kernel, so that a goodbye is seen while the agent takes nothing.
        ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return ide_core::fail_errno(errno);
        if (leaving_ && leaving_->load(std::memory_order_acquire)) {
            auto now = std::chrono::steady_clock::now();
            if (!give_up) give_up = now + SEND_GRACE;
            if (now >= *give_up) {
                // Part of the line may already be out, so anything sent later would be joined to
                // that remainder.
                abandoned_ = true;
                (void)::shutdown(socket_.get(), SHUT_RDWR);
                return ide_core::fail(ide_core::ErrorKind::Cancelled, std::string(ABANDONED));
            }
        }
        // The result is not inspected beyond errors: ready or timed out, the loop tries send
        // again, which also reports a broken connection.
        pollfd p{socket_.get(), POLLOUT, 0};
        if (::poll(&p, 1, LOOK_AGAIN_MS) < 0 && errno != EINTR) return ide_core::fail_errno(errno);
    }
    return {};
}

ide_core::Status TcpWriter::close() {
    // Shuts the connection down but keeps the descriptor, which is released with the writer.
    if (::shutdown(socket_.get(), SHUT_RDWR) != 0) return ide_core::fail_errno(errno);
    return {};
}

// Lines already received are handed out before more is read, since `space` discards whatever is
// left in the buffer.
ReadResult TcpReader::read_line() {
    for (;;) {
        if (auto line = lines_.next()) return line;
        if (ended_) {
            // After an orderly end, a last line without its line feed is still delivered, once;
            // the calls after that report the end.
            if (auto last = lines_.rest()) return last;
            return std::optional<std::string>{};
        }
        auto room = lines_.space();
        ssize_t n = ::recv(socket_.get(), room.data(), room.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            // On an error the unfinished line is discarded, as it may be cut short. A reset or
            // aborted connection then counts as the end of the link, and other errors are
            // returned.
            lines_.drop();
            if (err == ECONNRESET || err == ECONNABORTED) {
                ended_ = true;
                return std::optional<std::string>{};
            }
            return ide_core::fail_errno(err);
        }
        if (n == 0) {
            ended_ = true;
            continue;
        }
        lines_.filled(static_cast<std::size_t>(n));
    }
}

} // namespace ide_kiv_attach
