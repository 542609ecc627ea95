#include "app/shell/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/shell/request_gate.hpp"

namespace kithward_lib::shell::http_server {

namespace {

namespace gate = request_gate;

// A request's head must arrive whole within this time, counted from when the connection
// is ready for it, so a client that sends nothing or trickles holds a thread no longer.
// After a call that passed the gate, the time counts from the next head's first byte: the
// page's kept-alive connection is served for as long as the page keeps it open, however
// many calls it carries and however long it rests between them.
constexpr auto kHeadDeadline = std::chrono::seconds(5);
// Longest single wait for a body's bytes or for the client to take the reply's.
constexpr auto kIoTimeout = std::chrono::seconds(5);

int poll_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 ? entry.revents : ready;
    }
}

// Without an event descriptor (none could be had), a wait looks at the flag this often.
constexpr auto kStopPollPeriod = std::chrono::milliseconds(100);

// A connection's socket as the HTTP library reads it: first the bytes this side has
// already taken (the judged head, re-written, and whatever followed it), then the socket,
// each wait bounded.
class ConnectionStream final : public httplib::Stream {
  public:
    explicit ConnectionStream(int fd) : fd_(fd) {}

    bool is_readable() const override {
        return pending() > 0 || (poll_for(fd_, POLLIN, kIoTimeout) & POLLIN) != 0;
    }
    // Also false once the peer has hung up, so an event stream to a closed page ends at its
    // next poll instead of at its next keep-alive comment.
    bool is_writable() const override {
        if (poll_for(fd_, POLLRDHUP, std::chrono::milliseconds(0)) &
            (POLLRDHUP | POLLHUP | POLLERR))
            return false;
        return (poll_for(fd_, POLLOUT, kIoTimeout) & POLLOUT) != 0;
    }
    ssize_t read(char* ptr, std::size_t size) override {
        if (pending() > 0) {
            const std::size_t n = std::min(size, pending());
            std::memcpy(ptr, buffer_.data() + offset_, n);
            offset_ += n;
            consumed_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!(poll_for(fd_, POLLIN, kIoTimeout) & (POLLIN | POLLHUP | POLLERR)))
            return -1;
        const ssize_t n = ::recv(fd_, ptr, size, 0);
        if (n > 0)
            consumed_ += static_cast<std::size_t>(n);
        return n;
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (!(poll_for(fd_, POLLOUT, kIoTimeout) & POLLOUT))
            return -1;
        return ::send(fd_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // Reads until a whole head is buffered; none when the client closes, the head grows
    // too long, the deadline passes or the bridge stops. The head is left buffered.
    // `patient`: the deadline starts with the head's first byte instead of now.
    std::optional<std::size_t> await_head(const StopSignal& stop, bool patient) {
        auto deadline = std::chrono::steady_clock::now() + kHeadDeadline;
        for (;;) {
            if (auto end = gate::head_end(unread()))
                return end;
            if (pending() > gate::kMaxHeadBytes || stop.raised.load())
                return std::nullopt;
            const bool resting = patient && pending() == 0;
            if (resting)
                deadline = std::chrono::steady_clock::now() + kHeadDeadline;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            // A resting connection waits without a bound: only the client or the stop wake it.
            int timeout = resting ? -1 : static_cast<int>(left.count());
            if (stop.fd < 0)
                timeout = timeout < 0
                              ? static_cast<int>(kStopPollPeriod.count())
                              : std::min(timeout, static_cast<int>(kStopPollPeriod.count()));
            std::array<pollfd, 2> entries{{{fd_, POLLIN, 0}, {stop.fd, POLLIN, 0}}};
            const int ready = ::poll(entries.data(), entries.size(), timeout);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (entries[1].revents & POLLIN) != 0)
                return std::nullopt;
            if (ready == 0 || (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return std::nullopt;
            compact();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string_view unread() const { return std::string_view(buffer_).substr(offset_); }
    // Replaces the first `length` unread bytes with `bytes`.
    void replace_front(std::size_t length, std::string_view bytes) {
        compact();
        buffer_.replace(0, length, bytes);
        consumed_ = 0;
    }
    // Bytes handed out since the last replace_front.
    std::size_t consumed() const { return consumed_; }

  private:
    std::size_t pending() const { return buffer_.size() - offset_; }
    void compact() {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    template <typename Lookup>
    void address(Lookup lookup, std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        char text[INET_ADDRSTRLEN] = {};
        if (lookup(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0 &&
            addr.sin_family == AF_INET && ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) {
            ip = text;
            port = ntohs(addr.sin_port);
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::size_t consumed_ = 0;
};

void send_all(ConnectionStream& stream, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = stream.write(bytes.data(), bytes.size());
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void ConnectionThreads::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_.size() < kMaxConnectionThreads)
        threads_.emplace_back([this] { work(); });
    wake_.notify_one();
}

void ConnectionThreads::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void ConnectionThreads::work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
    }
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    serve(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void GatedServer::serve(int sock) {
    // A reply leaves as two writes (head, then body). With Nagle's rule the body waits
    // for the head's acknowledgement, which the client delays by up to 40 ms.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnectionStream stream(sock);
    // Served for as long as the client keeps the connection and the bridge runs.
    for (bool passed = false;; passed = true) {
        const auto end = stream.await_head(stop_, passed);
        if (!end) {
            if (!stream.unread().empty() && !stop_.raised.load())
                send_all(stream, gate::refusal({408, "the request head did not arrive"}));
            return;
        }
        auto head = gate::parse_head(stream.unread().substr(0, *end));
        if (!head) {
            send_all(stream, gate::refusal({400, "malformed request"}));
            return;
        }
        const gate::Verdict verdict = gate::judge(*head, port_, token_, max_body_, admits_);
        if (!verdict.passed()) {
            send_all(stream, gate::refusal(verdict));
            return;
        }
        const std::string judged = gate::rewrite(*head);
        stream.replace_front(*end, judged);
        bool closed = false;
        if (!process_request(stream, false, closed, nullptr) || closed)
            return;
        // A body the handler did not read (a call refused for its size) would be taken
        // for the next head: such a connection ends here.
        if (stream.consumed() != judged.size() + head->content_length())
            return;
    }
}

}  // namespace kithward_lib::shell::http_server
