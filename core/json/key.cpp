#include "core/json/key.hpp"

#include <new>
#include <ostream>
#include <tuple>
#include <utility>

#include "core/json/intern_table.hpp"

namespace kithward_core::json {

namespace {

// Constant-initialised and never destroyed (see intern_table.hpp).
constinit detail::InternTable<kMaxInternedKeys> g_table;

const char* const kEmptyText = detail::kEmptyKeyBlock + sizeof(std::size_t);

std::uintptr_t bits_of(const char* text) {
    return reinterpret_cast<std::uintptr_t>(text);
}

std::size_t size_at(const char* text) {
    std::size_t n;
    std::memcpy(&n, text - sizeof(std::size_t), sizeof n);
    return n;
}

// A new block holding `key`; answers its text.
const char* new_block(std::string_view key) {
    char* block = static_cast<char*>(::operator new(sizeof(std::size_t) + key.size() + 1));
    const std::size_t n = key.size();
    std::memcpy(block, &n, sizeof n);
    char* text = block + sizeof(std::size_t);
    if (n != 0)
        std::memcpy(text, key.data(), n);
    text[n] = '\0';
    return text;
}

void delete_block(const char* text) {
    ::operator delete(const_cast<char*>(text) - sizeof(std::size_t));
}

template <std::size_t N>
std::uint64_t load(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, N);
    return word;
}

constexpr std::size_t kShort = 16;

// Every byte of a text of 1 to kShort bytes, read as two words that may overlap: two texts
// of one length are equal exactly when their words are.
std::pair<std::uint64_t, std::uint64_t> short_words(const char* p, std::size_t n) {
    if (n >= 8)
        return {load<8>(p), load<8>(p + n - 8)};
    if (n >= 4)
        return {load<4>(p), load<4>(p + n - 4)};
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    return {byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16, 0};
}

// A text being looked up: its hash and, when short (most keys are), its words, so that
// each slot looked at costs two comparisons of words.
struct Probe {
    std::string_view key;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t hash = 0;

    explicit Probe(std::string_view text) : key(text) {
        const std::size_t n = text.size();
        std::uint64_t h = detail::kInternHashStart ^ n;
        if (n <= kShort) {
            std::tie(first, last) = short_words(text.data(), n);
            h = detail::intern_hash_mix(detail::intern_hash_mix(h, first), last);
        } else {
            for (std::size_t at = 0; at + 8 < n; at += 8)
                h = detail::intern_hash_mix(h, load<8>(text.data() + at));
            h = detail::intern_hash_mix(h, load<8>(text.data() + n - 8));
        }
        hash = detail::intern_hash_finish(h);
    }

    bool held_by(const char* text) const {
        const std::size_t n = key.size();
        if (size_at(text) != n)
            return false;
        if (n <= kShort)
            return short_words(text, n) == std::pair(first, last);
        return std::memcmp(text, key.data(), n) == 0;
    }
};

// The interned text equal to `key`, added when there is room; nullptr when it is not
// interned and cannot be.
const char* intern(std::string_view key) {
    const Probe probe(key);
    return g_table.find_or_add(
        probe.hash, [&](const char* text) { return probe.held_by(text); },
        [&] { return new_block(key); });
}

}  // namespace

Key::Key(std::string_view text) : bits_(make(text)) {}

std::uintptr_t Key::make(std::string_view text) {
    if (text.empty())
        return bits_of(kEmptyText);
    if (text.size() <= kMaxInternedKeyLength) {
        if (const char* shared = intern(text))
            return bits_of(shared);
    }
    return bits_of(new_block(text)) | kOwnedBit;
}

std::uintptr_t Key::copy_owned(std::uintptr_t bits) {
    const char* text = reinterpret_cast<const char*>(bits & ~kOwnedBit);
    return bits_of(new_block(std::string_view(text, size_at(text)))) | kOwnedBit;
}

void Key::release_owned(std::uintptr_t bits) noexcept {
    delete_block(reinterpret_cast<const char*>(bits & ~kOwnedBit));
}

std::size_t interned_key_count() noexcept {
    return g_table.count();
}

std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << key.view();
}

}  // namespace kithward_core::json
