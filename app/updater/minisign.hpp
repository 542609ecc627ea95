// Detached minisign signatures, checked with OpenSSL: a public key (the two-line key file,
// or the Base64 of that file as the built-in configuration holds it), a signature file
// (untrusted comment, signature line, trusted comment, global signature) and the check of
// a file against both. Both algorithms minisign writes are accepted: "ED", Ed25519 over the
// BLAKE2b-512 hash of the file (streamed, any size), and the legacy "Ed", Ed25519 over the
// file itself (read whole). The trusted comment is covered by the global signature, so it
// cannot be changed without the key. Pure functions over their inputs; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { prehashed, legacy };

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The key line of a key file ("RWS…", 56 characters), or a whole key file.
kithward_core::Result<PublicKey> parse_public_key(std::string_view text);
// The Base64 text of a whole key file (the form compiled into the program).
kithward_core::Result<PublicKey> parse_encoded_public_key(std::string_view base64);

// The four lines of a ".minisig" file.
kithward_core::Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks that `file` carries `signature` made by `key`, and that the trusted comment is the
// signer's. The failure says which check failed, in a sentence for the user.
kithward_core::Result<void> verify_file(const std::filesystem::path& file,
                                        const Signature& signature, const PublicKey& key);

// Standard Base64 (RFC 4648 section 4, with padding); none for anything else.
kithward_core::Result<std::string> decode_base64(std::string_view text);

}  // namespace kithward_lib::updater::minisign
