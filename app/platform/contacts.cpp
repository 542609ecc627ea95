#include "app/platform/contacts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "app/platform/paths.hpp"
#include "app/platform/vcard.hpp"
#include "core/os/os.hpp"
#include "core/text/text.hpp"

namespace kithward_lib::platform::contacts {
namespace {

namespace fs = std::filesystem;
using kithward_core::ErrorCode;
using kithward_core::text::trim_white_space;

constexpr std::string_view kNoAccess = "读取通讯录失败，请确认已授予暖邻通讯录访问权限。";
constexpr std::string_view kPermissionRefused =
    "暖邻没有控制“通讯录”的权限。请前往“系统设置 > 隐私与安全性 > "
    "自动化”，允许暖邻访问通讯录后重试。";

bool is_vcard_file(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".vcf" || extension == ".vcard";
}

// What one address-book file gave: its text up to the last whole line within the bytes
// still allowed, and whether bytes were left unread.
struct CardFile {
    std::string text;
    bool cut = false;
};

// One address-book file, read without following it into a device or a pipe: only a
// regular file is read, through the descriptor that was checked, opened so that a FIFO
// cannot block the command thread. At most `budget` bytes are taken.
kithward_core::Result<CardFile> read_card_file(const fs::path& path, std::size_t budget) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(kithward_core::AppError::from_errno("", errno, ErrorCode::Internal));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(kithward_core::AppError::validation("不是普通文件"));
    CardFile file;
    // One byte past the budget tells a file that is cut from one that just fits.
    const std::size_t want =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), budget) + 1;
    file.text.resize(want);
    std::size_t used = 0;
    for (;;) {
        if (used == file.text.size()) {
            if (used > budget)
                break;
            file.text.resize(std::min(file.text.size() * 2, budget + 1));
        }
        const ssize_t got = ::read(fd, file.text.data() + used, file.text.size() - used);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(
                kithward_core::AppError::from_errno("", errno, ErrorCode::Internal));
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    file.text.resize(used);
    if (used > budget) {
        // The last line may be cut in two: only whole lines are read, and the card that
        // line belonged to is unterminated, so it is left out as well.
        file.cut = true;
        file.text.resize(budget);
        const std::size_t last_break = file.text.rfind('\n');
        file.text.resize(last_break == std::string::npos ? 0 : last_break + 1);
    }
    return file;
}

// How many cards a text ends, about: its lines "END:VCARD" in the usual letter cases.
std::size_t card_ends(std::string_view text) {
    std::size_t count = 0;
    for (std::string_view end : {"\nEND:VCARD", "\nend:vcard", "\nEnd:VCard"}) {
        for (std::size_t at = text.find(end); at != std::string_view::npos;
             at = text.find(end, at + end.size())) {
            ++count;
        }
    }
    return count;
}

// A card's value as a contact holds it: trimmed, and none when empty.
std::optional<std::string> card_value(std::string_view value) {
    std::string_view trimmed = trim_white_space(value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// The contact of one card; none for a card without a name.
std::optional<NativeContact> card_contact(const vcard::CardValues& card) {
    auto name = card_value(card[0]);
    if (!name)
        return std::nullopt;
    NativeContact contact;
    contact.name = std::move(*name);
    contact.nickname = card_value(card[1]);
    contact.phone = card_value(card[2]);
    contact.email = card_value(card[3]);
    contact.organization = card_value(card[4]);
    contact.title = card_value(card[5]);
    contact.notes = card_value(card[6]);
    return contact;
}

}  // namespace

std::string reading_failure(std::string_view error_output) {
    const std::string text = kithward_core::text::utf8_lossy(error_output);
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty())
        return std::string(kNoAccess);
    if (trimmed.find("-1743") != std::string_view::npos ||
        trimmed.find("不允许发送 Apple 事件") != std::string_view::npos) {
        return std::string(kPermissionRefused);
    }
    return "读取通讯录失败：" + std::string(trimmed);
}

kithward_core::Result<fs::path> address_book_path() {
    if (const char* chosen = std::getenv("KITHWARD_CONTACTS_PATH"); chosen && *chosen) {
        return fs::path(chosen);
    }
    return KW_TRY(paths::user_data_dir()) / "contacts";
}

namespace {

// Adds the cards of one file's text to `read`; false when the text was cut short (no more
// is to be read).
void add_cards(ContactsRead& read, std::string_view text, bool cut) {
    // Room for the file's cards before they are made: a list that grows by doubling moves
    // all it holds each time, into memory touched for the first time.
    read.contacts.reserve(read.contacts.size() + card_ends(text));
    const std::size_t unfinished = vcard::for_each_card(text, [&](vcard::CardValues&& card) {
        if (auto contact = card_contact(card))
            read.contacts.push_back(std::move(*contact));
        else
            ++read.without_name;
    });
    // A file the cap cut short ends inside a card by its own doing; that is said once.
    if (cut)
        read.cut = true;
    else
        read.unfinished += unfinished;
}

}  // namespace

kithward_core::Result<ContactsRead> read_contacts_at(const fs::path& path, std::size_t max_bytes) {
    // A failure says which place was read: on this desktop the address book is a folder of
    // files, and nothing is asked of the user's permission.
    auto failed = [&](ErrorCode code, std::string message) {
        return std::unexpected(kithward_core::AppError::with_code(code, std::move(message)));
    };
    const std::string shown = paths::path_text(path);
    std::error_code error;
    const fs::file_status status = path.empty() ? fs::file_status() : fs::status(path, error);
    std::vector<fs::path> files;
    if (fs::is_directory(status)) {
        fs::directory_iterator it(path, error);
        if (error)
            return failed(ErrorCode::PermissionDenied,
                          fmt::format("无法读取通讯录文件夹 {}：{}", shown, error.message()));
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                return failed(ErrorCode::PermissionDenied,
                              fmt::format("无法读取通讯录文件夹 {}：{}", shown, error.message()));
            // Links to cards count; pipes and devices named like cards are passed over.
            std::error_code type_error;
            if (is_vcard_file(it->path()) && it->is_regular_file(type_error)) {
                files.push_back(it->path());
            }
        }
        // Name order: the bytes of the file names.
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename().native() < b.filename().native();
        });
    } else if (fs::is_regular_file(status)) {
        files.push_back(path);
    } else if (fs::exists(status)) {
        return failed(ErrorCode::Validation,
                      fmt::format("{} 不是通讯录文件夹或 vCard（.vcf）文件。", shown));
    } else {
        return failed(ErrorCode::NotFound, fmt::format("没有找到通讯录：{} 不存在。", shown));
    }

    ContactsRead read;
    std::size_t budget = max_bytes;
    for (const fs::path& file : files) {
        if (budget == 0) {
            read.cut = true;
            break;
        }
        auto bytes = read_card_file(file, budget);
        if (!bytes) {
            // A file inside the address book that cannot be read: say which one.
            return failed(ErrorCode::PermissionDenied,
                          fmt::format("无法读取通讯录文件 {}：{}", paths::path_text(file),
                                      bytes.error().message));
        }
        budget -= std::min(budget, bytes->text.size());
        add_cards(read, bytes->text, bytes->cut);
        if (bytes->cut)
            break;
    }
    return read;
}

ContactsRead read_contacts_text(std::string_view text, std::size_t max_bytes) {
    ContactsRead read;
    if (text.size() <= max_bytes) {
        add_cards(read, text, false);
        return read;
    }
    // As a file past the cap: its whole lines within it.
    const std::string_view within = text.substr(0, max_bytes);
    const std::size_t last_break = within.rfind('\n');
    add_cards(read, within.substr(0, last_break == std::string_view::npos ? 0 : last_break + 1),
              true);
    return read;
}

std::vector<std::pair<std::string, std::string>> left_out_warnings(const ContactsRead& read,
                                                                   std::size_t max_bytes) {
    std::vector<std::pair<std::string, std::string>> warnings;
    if (read.cut) {
        warnings.emplace_back(
            "contacts_truncated",
            fmt::format("通讯录超过 {} MiB 的读取上限，只读取了前 {} 位联系人，其余名片未读取。",
                        max_bytes >> 20, read.contacts.size()));
    }
    if (read.without_name > 0) {
        warnings.emplace_back("contacts_without_name",
                              fmt::format("{} 张名片没有姓名，未列出。", read.without_name));
    }
    if (read.unfinished > 0) {
        warnings.emplace_back(
            "contacts_card_unfinished",
            fmt::format(
                "{} 个通讯录文件在最后一张名片结束前中断（缺少 END:VCARD），这张名片未读取。",
                read.unfinished));
    }
    return warnings;
}

kithward_core::Result<ContactsRead> read_macos_contacts() {
    auto path = address_book_path();
    if (!path) {
        return std::unexpected(kithward_core::AppError::with_code(
            ErrorCode::NotFound, "没有找到通讯录：找不到用户的数据文件夹（未设置 HOME）。"));
    }
    return read_contacts_at(*path);
}

}  // namespace kithward_lib::platform::contacts
