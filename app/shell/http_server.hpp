// The browser bridge's HTTP plumbing (http_bridge.hpp holds its routes): connection threads
// started on demand, and the library's server with a connection loop of its own that reads
// each request head with a deadline and lets only what the request gate passes reach the
// routes. Private to the bridge. The server's threads are its own; begin_stop() may be
// called from any thread.
#pragma once

#include <httplib.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/request_gate.hpp"

namespace kithward_lib::shell::http_server {

// Calls and event streams each hold a connection thread; threads are started as
// connections wait for one, up to this many at once.
inline constexpr std::size_t kMaxConnectionThreads = 256;

// The bridge's stop as connections waiting for a head see it: a flag, and an event
// descriptor that turns readable with it and wakes every wait at once.
struct StopSignal {
    std::atomic<bool> raised{false};
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    ~StopSignal() {
        if (fd >= 0)
            ::close(fd);
    }
    void raise() {
        raised.store(true);
        const std::uint64_t one = 1;
        // Never read, so it stays readable for every wait.
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
};

// Connection threads started on demand: a connection never waits for another one to end
// while fewer than kMaxConnectionThreads are busy, so a few silent clients cannot hold up
// the page's calls. Idle threads wait for the next connection until shutdown.
class ConnectionThreads final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> job) override;
    void shutdown() override;

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The library's server with the bridge's own connection loop: each head is read with a
// deadline and judged by the gate (request_gate.hpp) before the library parses it; a refused
// request is answered and its connection closed without reading its body.
class GatedServer final : public httplib::Server {
  public:
    // `admits` judges the grants of file routes (request_gate::judge).
    GatedServer(std::string token, std::size_t max_body, request_gate::FileAdmission admits)
        : token_(std::move(token)), max_body_(max_body), admits_(std::move(admits)) {}
    void set_port(int port) { port_ = port; }
    // Ends the waits of kept-alive connections for their next head, at once. The library
    // reports itself running until every connection thread has ended, so a connection
    // cannot wait for that: an idle page connection would hold the stop, and a restart,
    // for as long as the page kept it.
    void begin_stop() { stop_.raise(); }

  private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(int sock);

    std::string token_;
    std::size_t max_body_;
    request_gate::FileAdmission admits_;
    int port_ = 0;
    StopSignal stop_;
};

}  // namespace kithward_lib::shell::http_server
