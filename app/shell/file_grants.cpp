/*
 * Hands out random grants, each bound to one path with an expiry, kept oldest first in a vector
 * under one mutex.
 */
#include "app/shell/file_grants.hpp"

#include <algorithm>

#include "app/shell/http_bridge.hpp"
#include "app/shell/request_gate.hpp"

namespace kithward_lib::shell::file_grants {

kithward_core::Result<std::string> FileGrants::issue(std::string_view path, Clock::time_point now) {
    // Made before the lock; if it fails, nothing is stored.
    std::string value = KW_TRY(new_token());
    std::lock_guard lock(mutex_);
    // Expired grants are pruned only when a new one is issued.
    std::erase_if(grants_, [&](const Grant& grant) { return grant.expires <= now; });
    if (grants_.size() >= kMaxGrants)
        grants_.erase(grants_.begin());
    grants_.push_back({value, std::string(path), now + kLifetime});
    return value;
}

bool FileGrants::admits(std::string_view grant, std::string_view path,
                        Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    // Every held grant is compared in full, so the time taken says nothing of which one
    // came close.
    bool admitted = false;
    for (const Grant& held : grants_) {
        if (request_gate::token_matches(grant, held.value) && held.path == path &&
            now < held.expires) {
            admitted = true;
        }
    }
    return admitted;
}

}  // namespace kithward_lib::shell::file_grants
