// The user's address book for the contact import ("read_macos_contacts"). On this desktop
// the address book is the user's vCard files: the folder or file named by
// KITHWARD_CONTACTS_PATH, else $XDG_DATA_HOME/contacts (~/.local/share/contacts), its
// ".vcf" files read in name order. Each card becomes one tab-separated row of seven values,
// and the rows go through the same row parser and failure wording as any other source of
// rows. Nothing is stored. Runs on the command thread; thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kithward_lib::platform::contacts {

struct NativeContact {
    std::string name;
    std::optional<std::string> nickname;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> city;  // never read: always null
    std::optional<std::string> organization;
    std::optional<std::string> title;
    std::optional<std::string> notes;

    bool operator==(const NativeContact&) const = default;
};

kithward_core::json::Value to_json(const NativeContact& contact);

// Rows separated by line feeds (a CR before the LF belongs to the line end), values by
// tabs: name, nickname, phone, email, organization, title, note. Each value is trimmed;
// empty ones are null; a row whose name is empty yields nothing; values past the seventh
// are ignored.
std::vector<NativeContact> parse_contact_rows(std::string_view output);

// The message of a reading that failed with `error_output` (invalid UTF-8 replaced).
std::string reading_failure(std::string_view error_output);

// The address-book location: the override when set and not empty, else the data folder's
// "contacts".
std::filesystem::path address_book_path();

// Reads every card of the address book at `path` (a folder of .vcf files or one file).
// A missing or unreadable location fails like a refused permission, so that the page
// offers its vCard-file import.
std::expected<std::vector<NativeContact>, std::string> read_contacts_at(
    const std::filesystem::path& path);

// The command: read_contacts_at(address_book_path()).
std::expected<std::vector<NativeContact>, std::string> read_macos_contacts();

}  // namespace kithward_lib::platform::contacts
