// Browser mode's stand-in for a web view's bridge: an HTTP server on 127.0.0.1 that serves
// the embedded page and carries the page's calls and the back end's events.
//   POST /__shell/invoke        header X-Kithward-Token; body {"cmd": NAME, "args": {...}};
//                               answers {"ok": true, "value": V} or {"ok": false, "error": E}
//   GET  /__shell/events?token= Server-Sent Events, "event: NAME" and "data: JSON", in order
//   GET  /api/...?token=        the program's files for the page (an archive's attachment),
//                               answered by the installed FileRoute through the Application
//                               (serve_file), on its command thread as the window's are
//   GET  anything else          the embedded files, Brotli-compressed when the client takes it
// Only this machine's user who was given the address can use it: a request needs the
// launch's random token (never part of a served file; the page reads it from the address
// fragment), a Host of 127.0.0.1:PORT or localhost:PORT (no DNS rebinding), and no foreign
// Origin (no other web page). start() and stop() are called from one thread; the server
// answers on its own threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/application.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/file_route_headers.hpp"
#include "core/error/error.hpp"

namespace kithward_lib::shell {

class HttpBridge {
  public:
    // The largest upload a page sends, in bytes.
    static constexpr std::size_t kMaxUploadBytes = 26'214'400;
    // Bodies larger than this are refused before any of it is read: the largest call is
    // that upload written as a JSON array of numbers (at most four characters a byte, "255,")
    // with room for the rest of the call.
    static constexpr std::size_t kMaxBodyBytes = 4 * kMaxUploadBytes + (1u << 20);

    HttpBridge(Application& application, assets::AssetTable assets, std::string token,
               dispatch::FileRoute files = {});
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;
    ~HttpBridge();

    // Binds 127.0.0.1:`port` (0 picks a free port) and serves on a thread of its own.
    // Answers the bound port, or why binding failed: Conflict when the port asked for is
    // taken, Internal when no port is free.
    kithward_core::Result<int> start(int port);
    // Ends the event streams, stops serving and waits for the server's threads.
    void stop();

    int port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/#token=TOKEN": the address to open the page at.
    std::string page_url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A fresh random token: 32 bytes from the system's random source, as 64 hexadecimal
// digits. Fails (Internal) when the random source fails: no other source will do.
kithward_core::Result<std::string> new_token();

}  // namespace kithward_lib::shell
