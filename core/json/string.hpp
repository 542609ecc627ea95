// The text of a JSON string or number, in 32 bytes. An open workspace holds millions of
// decoded values, so a value's size counts: a std::string takes 32 bytes and a heap block
// for any text beyond 15 bytes. A String keeps up to 30 bytes in itself (every timestamp
// the workspace writes, "2024-02-22T02:19:39.345+00:00" included) and a longer text in one
// heap block of exactly its size. Its last byte is its holder's: a json::Value keeps its
// type there, so a value holding a String still takes 32 bytes (see mark_ below). The
// text is always contiguous and followed by a NUL; it reads like a std::string_view (it
// converts to one implicitly) and compares, orders and hashes by its bytes. It is
// immutable but for assignment: a caller that edits a text builds a new one.
//
// Shared UUID texts: most long texts of documents are references to other entities (a
// person's id in every interaction with them), the canonical text of a UUID, 36 bytes. Such
// a text is kept once for the life of the process and shared by every String that holds
// it, as object keys are (core/json/key.hpp), so a hundred references to one person cost
// one text. Entity files are user input, so the table is bounded: at most
// kMaxSharedTexts texts (about 7 MB with the table), each only where one of its few
// candidate slots is free; every other text is owned by its String.
//
// Threading: plain value (move and copy between threads freely). Making a String may run
// on any number of threads at once: looking a shared text up takes no lock, only adding
// one takes the table's mutex.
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

inline constexpr std::size_t kMaxSharedTexts = std::size_t{1} << 17;

class String {
  public:
    // The longest text held without a heap block.
    static constexpr std::size_t kInline = 30;

    String() noexcept { set_empty(); }
    // Implicit, so a value is built and compared with literals and strings as before.
    String(std::string_view text) { init(text); }
    String(const std::string& text) : String(std::string_view(text)) {}
    String(const char* text) : String(std::string_view(text)) {}
    // The text held by this String alone, never shared: for a text read once and dropped
    // (a document's own id, which its header keeps as a Uuid), which would fill the table
    // of shared texts with texts no other value repeats.
    static String owned(std::string_view text) {
        String s;
        s.init(text, false);
        return s;
    }
    // A copy of an owned text owns its own, as the original: never shared.
    String(const String& other) {
        if (other.owned())
            init(other.view(), false);
        else
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
    // A moved-from text is empty; its holder's byte stays as it was.
    String(String&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_empty();
    }
    String& operator=(const String& other) {
        if (this != &other) {
            String copy(other);
            swap(copy);
        }
        return *this;
    }
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.set_empty();
        }
        return *this;
    }
    ~String() { release(); }

    const char* data() const noexcept { return on_heap() ? heap_text() : bytes_; }
    const char* c_str() const noexcept { return data(); }
    std::size_t size() const noexcept {
        if (on_heap()) {
            std::size_t n;
            std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
            return n;
        }
        return kInline - static_cast<std::size_t>(tag());
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    // Explicit, so that no copy of a text is made unseen.
    explicit operator std::string() const { return str(); }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
    std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept {
        return view().find(s, pos);
    }
    std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
    std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
        return view().substr(pos, n);
    }

    // Whether the text lies outside the String: in a block of its own or shared (for tests
    // and measurements).
    bool on_heap() const noexcept { return tag() >= kHeapTag; }
    bool shared() const noexcept { return tag() == kSharedTag; }

    void swap(String& other) noexcept {
        char t[sizeof bytes_];
        std::memcpy(t, bytes_, sizeof t);
        std::memcpy(bytes_, other.bytes_, sizeof t);
        std::memcpy(other.bytes_, t, sizeof t);
    }

    friend bool operator==(const String& a, const String& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const String& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const String& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const String& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const String& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const String& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    friend std::string operator+(const String& a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        return out.append(a.view()).append(b);
    }
    friend std::string operator+(std::string_view a, const String& b) {
        std::string out;
        out.reserve(a.size() + b.size());
        return out.append(a).append(b.view());
    }

    // For test failure messages.
    friend std::ostream& operator<<(std::ostream& out, const String& text);

  private:
    // Inline: the text, NULs up to byte 29, and in byte 30 how many bytes short of kInline
    // the text is (so a text of 30 bytes ends in the NUL that byte holds). Heap: the block's
    // address, the text's length, and kHeapTag (owned) or kSharedTag (shared) in byte 30.
    // Byte 31 (mark_) is never part of the text.
    static constexpr unsigned char kHeapTag = 0x80;
    static constexpr unsigned char kSharedTag = 0x81;
    static constexpr std::size_t kUuidTextLength = 36;

    bool owned() const noexcept { return tag() == kHeapTag; }

    unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[kInline]); }
    const char* heap_text() const noexcept {
        const char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void set_empty() noexcept {
        std::memset(bytes_, 0, sizeof bytes_);
        bytes_[kInline] = static_cast<char>(kInline);
    }
    void init(std::string_view text, bool may_share = true) {
        std::memset(bytes_, 0, sizeof bytes_);
        if (text.size() <= kInline) {
            if (!text.empty())
                std::memcpy(bytes_, text.data(), text.size());
            bytes_[kInline] = static_cast<char>(kInline - text.size());
            return;
        }
        const char* block = may_share && text.size() == kUuidTextLength ? share(text) : nullptr;
        const unsigned char tag = block != nullptr ? kSharedTag : kHeapTag;
        if (block == nullptr)
            block = new_block(text);
        const std::size_t n = text.size();
        std::memcpy(bytes_, &block, sizeof block);
        std::memcpy(bytes_ + sizeof block, &n, sizeof n);
        bytes_[kInline] = static_cast<char>(tag);
    }
    void release() noexcept {
        if (owned())
            delete_block(heap_text());
    }
    // The shared text equal to `text` when it is a UUID's canonical text and the table has
    // or makes room for it; nullptr otherwise.
    static const char* share(std::string_view text);
    static const char* new_block(std::string_view text);
    static void delete_block(const char* block) noexcept;

    alignas(8) char bytes_[kInline + 1];
    // The holder's byte: 0 when a String is made, and then never read nor changed by the
    // String (not by assignment, swap or a move either), so a holder that keeps the String
    // at a fixed place may keep a byte of its own there (json::Value keeps its type).
    unsigned char mark_ = 0;

    friend class Value;
};

static_assert(sizeof(String) == 32);

// How many texts the shared table holds (for tests and measurements).
std::size_t shared_text_count() noexcept;

inline void swap(String& a, String& b) noexcept {
    a.swap(b);
}

}  // namespace kithward_core::json

template <>
struct std::hash<kithward_core::json::String> {
    std::size_t operator()(const kithward_core::json::String& text) const noexcept {
        return std::hash<std::string_view>()(text.view());
    }
};

template <>
struct fmt::formatter<kithward_core::json::String> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const kithward_core::json::String& text, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(text.view(), ctx);
    }
};
