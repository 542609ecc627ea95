// Short-lived grants for the program's file routes in the browser bridge. A file opens as
// an address (a new tab, an inline frame) that carries no header of the page's, and an
// address is kept in the browser's history: so it carries a grant for that one file,
// asked for by the page with the launch's token in its header a moment before, and good
// for kLifetime only, never the token itself. Safe from any thread (one mutex).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace kithward_lib::shell::file_grants {

using Clock = std::chrono::steady_clock;

// Long enough for the file to load in the tab or frame opened right after; a page that
// opens it again asks again.
inline constexpr std::chrono::seconds kLifetime{120};
// The oldest grant goes first when more are held: a page opens a few files at a time.
inline constexpr std::size_t kMaxGrants = 256;

class FileGrants {
  public:
    // A new grant (64 hexadecimal digits) for the decoded path, such as
    // "/api/archives/7/file"; Internal when the system gives no random bytes.
    kithward_core::Result<std::string> issue(std::string_view path,
                                             Clock::time_point now = Clock::now());
    // Whether `grant` was issued for exactly `path` and is still good at `now`.
    bool admits(std::string_view grant, std::string_view path,
                Clock::time_point now = Clock::now()) const;

  private:
    struct Grant {
        std::string value;
        std::string path;
        Clock::time_point expires;
    };
    mutable std::mutex mutex_;
    std::vector<Grant> grants_;  // oldest first
};

}  // namespace kithward_lib::shell::file_grants
