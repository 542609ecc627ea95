// The user's address book for the contact import ("read_macos_contacts"). On this desktop
// the address book is the user's vCard files: the folder or file named by
// KITHWARD_CONTACTS_PATH, else $XDG_DATA_HOME/contacts (~/.local/share/contacts), its
// ".vcf" files read in name order. Each card becomes one contact (trimmed values, empty
// ones none, no contact without a name). Nothing is stored. The command runs off the
// command thread; stateless and thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"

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
// The message of a reading that failed with `error_output` (invalid UTF-8 replaced).
std::string reading_failure(std::string_view error_output);

// The address-book location: the override when set and not empty, else the data folder's
// "contacts"; fails (Internal) when there is no override and no home folder.
kithward_core::Result<std::filesystem::path> address_book_path();

// The most an address-book read takes in, over all its files: far above any real
// address book (a 200 MB export holds two million cards), and a bound on the memory and
// time a stray huge file can take.
inline constexpr std::size_t kMaxAddressBookBytes = std::size_t{256} << 20;

struct ContactsRead {
    std::vector<NativeContact> contacts;
    // The cap was reached: cards after the last whole line within it were not read.
    bool cut = false;
    // Cards read that gave no contact, having no name.
    std::size_t without_name = 0;
    // Files that end inside a card (cut off before its END:VCARD): that card is left out.
    std::size_t unfinished = 0;
};

// Reads every card of the address book at `path` (a folder of .vcf files or one file),
// each file through the descriptor that was checked to be a regular file, at most
// `max_bytes` in all. A missing or unreadable location fails with a message that names
// it (the page then offers to choose a vCard file).
kithward_core::Result<ContactsRead> read_contacts_at(const std::filesystem::path& path,
                                                     std::size_t max_bytes = kMaxAddressBookBytes);
// The cards of one vCard file's text, as the page read a file the user chose; past
// `max_bytes` only the whole lines within it (and the read says it was cut).
ContactsRead read_contacts_text(std::string_view text,
                                std::size_t max_bytes = kMaxAddressBookBytes);

// The warnings of a read that left cards out ("code", "message"), none when it left out
// none: the cap cut it short (with the number of contacts it gave), cards without a name,
// files that end inside a card.
std::vector<std::pair<std::string, std::string>> left_out_warnings(const ContactsRead& read,
                                                                   std::size_t max_bytes);

// The command: read_contacts_at(address_book_path()); an address book that cannot be
// located fails as one that cannot be read. Runs off the command thread.
kithward_core::Result<ContactsRead> read_macos_contacts();

}  // namespace kithward_lib::platform::contacts
