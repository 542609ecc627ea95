// The fingerprint of a file's bytes that the watcher compares from one look to the next:
// SipHash-1-3 (both keys zero) of the length as eight little-endian bytes, then the bytes.
// The scan takes it of the bytes it reads anyway, so that the watcher's first look can take
// a file's fingerprint from the scan where the file's identity still holds instead of
// reading the whole folder again. Not a defence against crafted collisions: it only tells
// an outside edit from none.
// Pure; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kithward_core::workspace::fingerprint {

// SipHash-1-3 with both keys zero, fed incrementally.
class SipHasher13 {
  public:
    void write(const unsigned char* data, std::size_t size) {
        length_ += size;
        if (tail_size_ > 0) {
            const std::size_t take = std::min<std::size_t>(8 - tail_size_, size);
            std::memcpy(tail_.data() + tail_size_, data, take);
            tail_size_ += take;
            data += take;
            size -= take;
            if (tail_size_ < 8)
                return;
            compress(load_le(tail_.data()));
            tail_size_ = 0;
        }
        // Whole words straight from the input: the scan hashes every byte it reads.
        for (; size >= 8; data += 8, size -= 8)
            compress(load_le(data));
        std::memcpy(tail_.data(), data, size);
        tail_size_ = size;
    }
    void write_u64(std::uint64_t value) {
        std::array<unsigned char, 8> bytes{};
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        write(bytes.data(), bytes.size());
    }
    std::uint64_t finish() const {
        SipHasher13 copy = *this;
        std::uint64_t last = (copy.length_ & 0xff) << 56;
        for (std::size_t i = 0; i < copy.tail_size_; ++i) {
            last |= static_cast<std::uint64_t>(copy.tail_[i]) << (8 * i);
        }
        copy.compress(last);
        copy.v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) {
            copy.round();
        }
        return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static std::uint64_t load_le(const unsigned char* p) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        }
        return v;
    }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    // Keys k0 = k1 = 0, so the initial state is the bare constants.
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::array<unsigned char, 8> tail_{};
    std::size_t tail_size_ = 0;
    std::uint64_t length_ = 0;
};

// The fingerprint of a whole file's bytes.
inline std::uint64_t of_bytes(std::string_view bytes) {
    SipHasher13 hasher;
    hasher.write_u64(static_cast<std::uint64_t>(bytes.size()));
    hasher.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hasher.finish();
}

}  // namespace kithward_core::workspace::fingerprint
