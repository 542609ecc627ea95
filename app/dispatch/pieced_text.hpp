// A reply's text held as pieces that lie in storage shared with other texts: a large
// answer kept between calls is sent from where its parts are, and the next answer, which
// differs from it in a few places, takes over the rest of its storage instead of copying
// megabytes that did not change.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kithward_lib::dispatch {

struct PiecedText {
    // The text is these, one after the other.
    std::vector<std::string_view> pieces;
    // Keep the storage the pieces lie in.
    std::vector<std::shared_ptr<const std::string>> owners;

    std::size_t size() const;
    // The pieces copied into one text (for a carrier that needs the text in one piece).
    std::string flat() const;
};

}  // namespace kithward_lib::dispatch
