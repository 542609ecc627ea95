/*
 * Turns a page's suggested download name into one safe file name and picks a free path for it in a
 * folder, numbering it while taken.
 */
#include "app/shell/downloads.hpp"

#include <fmt/format.h>

namespace kithward_lib::shell::downloads {

std::string safe_file_name(std::string_view suggested) {
    std::string name;
    name.reserve(suggested.size());
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f ? '_' : c);
    }
    // E.g. "../a/b" becomes ".._a_b", then "_a_b"; ".." becomes "download".
    const std::size_t first = name.find_first_not_of('.');
    name.erase(0, first == std::string::npos ? name.size() : first);
    return name.empty() ? std::string("download") : name;
}

std::filesystem::path download_target(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::string name = safe_file_name(suggested);
    std::filesystem::path target = folder / name;
    // Splits at the last dot: "card.png" numbers as "card (1).png", "qr" as "qr (1)".
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
    // No upper bound: it stops only when `exists` says false.
    for (int n = 1; exists(target); ++n)
        target = folder / fmt::format("{} ({}){}", stem, n, extension);
    return target;
}

}  // namespace kithward_lib::shell::downloads
