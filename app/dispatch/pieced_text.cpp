/*
 * Measures and flattens a PiecedText and implements PieceJoiner. A joiner receives parts through
 * add, which extends the open piece when the next part continues it in the same storage. finish
 * then flushes the open piece and hands over the list.
 */
#include "app/dispatch/pieced_text.hpp"

#include "app/dispatch/piece_joiner.hpp"

namespace kithward_lib::dispatch {

std::size_t PiecedText::size() const {
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    return size;
}

std::string PiecedText::flat() const {
    std::string text;
    text.reserve(size());
    for (std::string_view piece : pieces)
        text.append(piece);
    return text;
}

const std::shared_ptr<const std::string>& PieceJoiner::comma() {
    // A function-local static is built once and lives for the whole program, so comma pieces that
    // point at it stay valid.
    static const auto text = std::make_shared<const std::string>(",");
    return text;
}

void PieceJoiner::add(std::string_view part, const std::string* storage, bool separated) {
    // An empty part with no comma before it adds nothing and does not break a run.
    if (part.empty() && !separated)
        return;
    if (storage != nullptr && storage == storage_) {
        const char* end = current_.data() + current_.size();
        if (!separated && end == part.data()) {
            current_ = std::string_view(current_.data(), current_.size() + part.size());
            return;
        }
        // For example, with storage "1,2,3", an open piece "1,2" ends at the comma; the part "3"
        // just after it joins to give "1,2,3".
        if (separated && end + 1 == part.data() && *end == ',') {
            current_ = std::string_view(current_.data(), current_.size() + 1 + part.size());
            return;
        }
    }
    flush();
    // The comma becomes a piece of its own only when the part cannot be joined.
    if (separated)
        pieces_.emplace_back(*comma());
    current_ = part;
    storage_ = storage;
}

std::vector<std::string_view> PieceJoiner::finish() && {
    flush();
    return std::move(pieces_);
}

void PieceJoiner::flush() {
    if (!current_.empty())
        pieces_.push_back(current_);
    current_ = {};
    storage_ = nullptr;
}

}  // namespace kithward_lib::dispatch
