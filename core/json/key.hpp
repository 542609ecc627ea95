// The key of a JSON object member, in eight bytes. An open workspace holds well over a
// million decoded members yet only a few dozen distinct keys, so a key is one pointer to
// its text, and the texts of most keys are interned: stored once for the life of the
// process and shared by every object that uses them. A key reads like a std::string_view
// (it converts to one implicitly); keys compare, order and hash by their bytes (embedded
// NUL included), so an interned key and an owned key with the same bytes are equal and
// objects keep the byte order of their keys.
//
// Growth: interned texts are never freed (counting their users would put an atomic
// operation on every copy of a key), and entity files are user input, so the table is
// bounded: only keys of at most kMaxInternedKeyLength bytes are interned, only while the
// table holds fewer than kMaxInternedKeys texts, and only where one of a text's few
// candidate slots is free. Every other key owns a block of its own, copied with the key
// and freed with it, so files with millions of distinct keys cost what their documents
// cost and no more; the table itself never exceeds about half a megabyte.
//
// Threading: keys are plain values (move and copy them between threads freely). Making a
// key may run on any number of threads at once: looking a text up in the table takes no
// lock (a fixed array of atomic pointers, written once per slot); only adding a new text
// takes the table's mutex.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kithward_core::json {

inline constexpr std::size_t kMaxInternedKeyLength = 64;
inline constexpr std::size_t kMaxInternedKeys = 4096;

namespace detail {
// The text "" with its length before it and its NUL after it: what an empty key holds.
alignas(8) inline constexpr char kEmptyKeyBlock[sizeof(std::size_t) + 8] = {};
}  // namespace detail

class Key {
  public:
    Key() noexcept : bits_(empty_bits()) {}
    // Implicit, so an object is built and searched with literals and strings as before.
    Key(std::string_view text);
    Key(const std::string& text) : Key(std::string_view(text)) {}
    Key(const char* text) : Key(std::string_view(text)) {}
    Key(const Key& other) : bits_(other.interned() ? other.bits_ : copy_owned(other.bits_)) {}
    Key(Key&& other) noexcept : bits_(other.bits_) { other.bits_ = empty_bits(); }
    Key& operator=(const Key& other) {
        if (this != &other) {
            const std::uintptr_t copy = other.interned() ? other.bits_ : copy_owned(other.bits_);
            release();
            bits_ = copy;
        }
        return *this;
    }
    Key& operator=(Key&& other) noexcept {
        if (this != &other) {
            release();
            bits_ = other.bits_;
            other.bits_ = empty_bits();
        }
        return *this;
    }
    ~Key() { release(); }

    const char* data() const noexcept { return text(); }
    std::size_t size() const noexcept {
        std::size_t n;
        std::memcpy(&n, text() - sizeof(std::size_t), sizeof n);
        return n;
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    // Implicit, for callers that keep or pass a key as a std::string (it copies).
    operator std::string() const { return str(); }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

    // Whether the text is shared through the intern table (for tests and measurements).
    bool interned() const noexcept { return (bits_ & kOwnedBit) == 0; }

    void swap(Key& other) noexcept { std::swap(bits_, other.bits_); }

    friend bool operator==(const Key& a, const Key& b) noexcept {
        if (a.bits_ == b.bits_)
            return true;
        // Two interned texts are one text or differ.
        if (a.interned() && b.interned())
            return false;
        return a.view() == b.view();
    }
    friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Key& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const Key& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept {
        if (a.bits_ == b.bits_)
            return std::strong_ordering::equal;
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const Key& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Key& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    friend std::string operator+(const Key& a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        return out.append(a.view()).append(b);
    }
    friend std::string operator+(std::string_view a, const Key& b) {
        std::string out;
        out.reserve(a.size() + b.size());
        return out.append(a).append(b.view());
    }

    // For test failure messages.
    friend std::ostream& operator<<(std::ostream& out, const Key& key);

  private:
    // The text lies at the pointer, its length in the size_t just before it and a NUL just
    // after it; the low bit marks a block this key owns (blocks are aligned to 8).
    static constexpr std::uintptr_t kOwnedBit = 1;

    const char* text() const noexcept { return reinterpret_cast<const char*>(bits_ & ~kOwnedBit); }
    static std::uintptr_t empty_bits() noexcept {
        return reinterpret_cast<std::uintptr_t>(detail::kEmptyKeyBlock + sizeof(std::size_t));
    }
    void release() noexcept {
        if (!interned())
            release_owned(bits_);
    }
    static std::uintptr_t make(std::string_view text);
    static std::uintptr_t copy_owned(std::uintptr_t bits);
    static void release_owned(std::uintptr_t bits) noexcept;

    std::uintptr_t bits_;
};

// How many texts the intern table holds (for tests and measurements).
std::size_t interned_key_count() noexcept;

inline void swap(Key& a, Key& b) noexcept {
    a.swap(b);
}

}  // namespace kithward_core::json

template <>
struct std::hash<kithward_core::json::Key> {
    std::size_t operator()(const kithward_core::json::Key& key) const noexcept {
        return std::hash<std::string_view>()(key.view());
    }
};

template <>
struct fmt::formatter<kithward_core::json::Key> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const kithward_core::json::Key& key, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(key.view(), ctx);
    }
};
