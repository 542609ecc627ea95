#include "app/dispatch/pieced_text.hpp"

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

}  // namespace kithward_lib::dispatch
