/*
 * Parses the update feed's JSON manifest into a Release for one platform, and orders semantic
 * version strings. parse_version turns text into a Version with three numeric core fields and
 * dot-separated pre-release identifiers, using number and split. compare_versions compares the
 * core fields first and then the identifiers through compare_identifiers. parse_manifest calls
 * parse_version only to reject a malformed version, and reads each string field through
 * text_member. Failures are returned as AppError values in the Result, and the functions share no
 * state.
 */
#include "app/updater/feed.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"

namespace kithward_lib::updater::feed {

namespace {

namespace json = kithward_core::json;
using kithward_core::AppError;
using kithward_core::ErrorCode;

// The prerelease views point into the text passed to parse_version, so a Version must not outlive
// that text.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> prerelease;
};

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Rejects empty text, non-digits and leading zeros, so "0" passes and "01" does not. from_chars
// also fails for values above the uint64 range, such as "18446744073709551616", which gives none.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits on every occurrence of `at` and keeps empty pieces: "1..2" gives "1", "", "2", and ""
// gives one empty piece. Callers can therefore reject empty fields by count or by content.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(at);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

// Build metadata is cut before the dash is searched for, so "v1.2.3-rc.1+abc" yields core 1, 2, 3
// and prerelease "rc", "1".
std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // Build metadata takes no part in the order.
    text = text.substr(0, text.find('+'));
    // Only the first dash ends the core. Later dashes stay inside pre-release identifiers, which
    // allow '-'.
    const std::size_t dash = text.find('-');
    const std::vector<std::string_view> core = split(text.substr(0, dash), '.');
    if (core.size() != 3)
        return std::nullopt;
    Version version;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (dash != std::string_view::npos) {
        version.prerelease = split(text.substr(dash + 1), '.');
        for (std::string_view part : version.prerelease) {
            if (part.empty() ||
                part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "abcdefghijklmnopqrstuvwxyz-") != std::string_view::npos)
                return std::nullopt;
        }
    }
    return version;
}

// Two all-digit identifiers compare by length first and then lexically, so "9" is less than "10"
// (length 1 against 2) without converting either to a number. An all-digit identifier sorts before
// any alphanumeric one. Two alphanumeric identifiers compare byte by byte, so "alpha" is less than
// "beta".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_number = all_digits(a), b_number = all_digits(b);
    if (a_number && b_number) {
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// An absent member and a JSON null are treated alike: an error when `required` is set, otherwise
// an empty string. A present non-string value, such as a number, is an error even when the member
// is optional.
kithward_core::Result<std::string> text_member(const json::Value& object, std::string_view key,
                                               bool required) {
    const json::Value* value = object.find(key);
    if (value == nullptr || value->is_null()) {
        if (required)
            return std::unexpected(AppError::corrupt(fmt::format("更新清单缺少“{}”。", key)));
        return std::string();
    }
    const auto* text = value->if_string();
    if (text == nullptr)
        return std::unexpected(AppError::corrupt(fmt::format("更新清单的“{}”不是文本。", key)));
    return text->str();
}

}  // namespace

// Chosen at compile time from the target architecture. parse_manifest looks this name up under
// "platforms".
std::string_view current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

// Example: "1.2.3-beta.2" against "1.2.3-beta.10". The core fields tie and "beta" ties, then 2
// against 10 compares by length, so the result is less.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto left = parse_version(a), right = parse_version(b);
    if (!left || !right)
        return std::nullopt;
    for (auto order : {left->major <=> right->major, left->minor <=> right->minor,
                       left->patch <=> right->patch}) {
        if (order != 0)
            return order;
    }
    // A release is newer than any of its pre-releases.
    if (left->prerelease.empty() || right->prerelease.empty()) {
        if (left->prerelease.empty() && right->prerelease.empty())
            return std::strong_ordering::equal;
        return left->prerelease.empty() ? std::strong_ordering::greater
                                        : std::strong_ordering::less;
    }
    // When every shared identifier ties, the longer list is greater: "1.0.0-a" is less than
    // "1.0.0-a.1".
    const std::size_t common = std::min(left->prerelease.size(), right->prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(left->prerelease[i], right->prerelease[i]); order != 0)
            return order;
    }
    return left->prerelease.size() <=> right->prerelease.size();
}

// Checks run in this order: valid JSON, top-level object, version present and parseable, optional
// date and notes, the platforms object, this platform's entry, an https url, and the signature. A
// missing platform entry yields NotFound rather than corrupt, so callers can tell a missing
// package from a broken manifest. The version is stored exactly as written, including any 'v' or
// build metadata.
kithward_core::Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
    auto manifest = json::parse(text);
    if (!manifest)
        return std::unexpected(AppError::corrupt(
            fmt::format("更新清单不是有效的 JSON：{}", manifest.error().to_string())));
    if (!manifest->is_object())
        return std::unexpected(AppError::corrupt("更新清单格式错误：应为一个对象。"));
    Release release;
    auto version = text_member(*manifest, "version", true);
    if (!version)
        return std::unexpected(version.error());
    if (!parse_version(*version))
        return std::unexpected(
            AppError::corrupt(fmt::format("更新清单的版本号“{}”无效。", *version)));
    release.version = std::move(*version);
    // Both members are read before either is checked, so when both are bad the date error is the
    // one reported.
    auto date = text_member(*manifest, "date", false);
    auto notes = text_member(*manifest, "notes", false);
    if (!date)
        return std::unexpected(date.error());
    if (!notes)
        return std::unexpected(notes.error());
    release.date = std::move(*date);
    release.notes = std::move(*notes);

    const json::Value* platforms = manifest->find("platforms");
    if (platforms == nullptr || !platforms->is_object())
        return std::unexpected(AppError::corrupt("更新清单缺少“platforms”。"));
    const json::Value* entry = platforms->find(platform);
    if (entry == nullptr || !entry->is_object())
        return std::unexpected(AppError::with_code(
            ErrorCode::NotFound, fmt::format("更新清单没有适用于 {} 的更新包。", platform)));
    auto url = text_member(*entry, "url", true);
    if (!url)
        return std::unexpected(url.error());
    if (!url->starts_with("https://"))
        return std::unexpected(AppError::corrupt("更新包地址不是 https 地址。"));
    auto signature = text_member(*entry, "signature", true);
    if (!signature)
        return std::unexpected(signature.error());
    // The url and signature are moved in only after both reads succeed. On any earlier return the
    // partly filled release is discarded.
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

}  // namespace kithward_lib::updater::feed
