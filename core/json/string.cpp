#include "core/json/string.hpp"

#include <new>
#include <ostream>

namespace kithward_core::json {

const char* String::new_block(std::string_view text) {
    // Exactly the text and its NUL: no spare capacity, a text is never appended to.
    char* block = static_cast<char*>(::operator new(text.size() + 1));
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

void String::delete_block(const char* block) noexcept {
    ::operator delete(const_cast<char*>(block));
}

std::ostream& operator<<(std::ostream& out, const String& text) {
    return out << text.view();
}

}  // namespace kithward_core::json
