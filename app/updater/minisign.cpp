/*
 * Reads minisign public keys and signature files, and checks a file against them with OpenSSL's
 * Ed25519 and BLAKE2b-512. decode_base64 underlies both parsers. parse_public_key takes the key id
 * and the 32-byte key from a 42-byte decoded key line, and parse_signature takes the algorithm
 * tag, key id, signature, trusted comment and global signature from a four-line file. verify_file
 * requires matching key ids, then checks the file's signature, and only then checks the global
 * signature over that signature plus the trusted comment. Each OpenSSL object is owned by a
 * unique_ptr and freed on every return.
 */
#include "app/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace kithward_lib::updater::minisign {

namespace {

using kithward_core::AppError;

// Matched only at the start of the first line of a key or signature file; the rest of that line is
// ignored.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Includes the trailing space, and its full length is stripped from the third line, so the stored
// comment starts right after the space.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A signature file is a few hundred bytes; the trusted comment is one line of it.
constexpr std::size_t kMaxSignatureText = 8192;
// The legacy form signs the whole file and so needs all of it in memory.
constexpr std::uintmax_t kMaxLegacyFileBytes = 1u << 30;

// Maps a character of the standard Base64 alphabet to its 6-bit value: A-Z give 0 to 25, a-z give
// 26 to 51, 0-9 give 52 to 61, '+' gives 62 and '/' gives 63. Anything else gives -1, including
// '=' and the URL-safe '-' and '_'.
int digit_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The lines of a text without their line ends ("\n" or "\r\n"); a last empty line dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // An empty line in the middle is kept, so "a\n\nb\n" gives "a", "", "b". Callers that need
    // exact line counts see that empty line.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The deleters let unique_ptr free the OpenSSL key and context on every early return.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Builds a fresh key and context on each call. Any OpenSSL failure, including failure to create
// the key, returns false, so verify_file reports it as an invalid signature. The signature length
// is fixed at 64, the size of every signature array passed in.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature,
                    const unsigned char* message, std::size_t length) {
    KeyPtr pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdContextPtr context(EVP_MD_CTX_new());
    if (!pkey || !context)
        return false;
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

// The BLAKE2b-512 hash of a file, read in blocks.
kithward_core::Result<std::array<unsigned char, 64>> blake2b_file(
    const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(AppError::internal("更新包无法读取。"));
    MdContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1)
        return std::unexpected(AppError::unsupported("更新包签名无法校验：缺少 BLAKE2b 算法。"));
    // 64 KiB blocks keep memory use flat whatever the package size.
    std::vector<char> block(1 << 16);
    // The last partial block sets eof and fail, but gcount still holds its byte count, so it is
    // hashed before the loop test sees the failed stream.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), got) != 1)
            return std::unexpected(AppError::internal("更新包签名无法校验：散列计算失败。"));
    }
    // bad() marks a real read error, unlike the eof and fail flags that every complete read ends
    // with.
    if (in.bad())
        return std::unexpected(AppError::internal("更新包无法读取。"));
    std::array<unsigned char, 64> digest{};
    unsigned int size = 0;
    // Also requires that the digest filled all 64 bytes of the array.
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
        return std::unexpected(AppError::internal("更新包签名无法校验：散列计算失败。"));
    return digest;
}

}  // namespace

// The length must be a positive multiple of 4, so unpadded input such as "QQ" fails. '=' is
// accepted only at positions 2 and 3 of the last group, and no alphabet character may follow it.
// Each group packs four 6-bit values into 24 bits and emits 3, 2 or 1 bytes for 0, 1 or 2 padding
// characters. Example: "QQ==" gives values 16, 16, 0, 0, so group 0x410000, which emits the single
// byte 0x41.
kithward_core::Result<std::string> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::unexpected(AppError::corrupt("not Base64"));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return std::unexpected(AppError::corrupt("not Base64"));
            values[j] = digit_value(c);
            if (values[j] < 0)
                return std::unexpected(AppError::corrupt("not Base64"));
        }
        const std::uint32_t group = (std::uint32_t(values[0]) << 18) |
                                    (std::uint32_t(values[1]) << 12) |
                                    (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

// Blank lines are dropped first. An untrusted comment is removed only when it is the first
// remaining line, and exactly one line must then remain. A 56-character key line decodes to 56/4*3
// = 42 bytes: the algorithm bytes "Ed", an 8-byte key id, and the 32-byte Ed25519 key.
kithward_core::Result<PublicKey> parse_public_key(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    std::erase_if(lines, [](std::string_view line) { return line.empty(); });
    if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return std::unexpected(AppError::corrupt("公钥格式错误：应为一行密钥。"));
    auto bytes = decode_base64(lines.front());
    if (!bytes || bytes->size() != 42)
        return std::unexpected(AppError::corrupt("公钥格式错误：密钥行不是 minisign 公钥。"));
    if (bytes->substr(0, 2) != "Ed")
        return std::unexpected(AppError::corrupt("公钥格式错误：不是 Ed25519 公钥。"));
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

// Decodes once to recover the key file's text, then parses that text as if it had been read from
// disk, so both the one-line and the two-line forms work.
kithward_core::Result<PublicKey> parse_encoded_public_key(std::string_view base64) {
    auto file = decode_base64(base64);
    if (!file)
        return std::unexpected(AppError::corrupt("公钥格式错误：不是 Base64 文本。"));
    return parse_public_key(*file);
}

// The size cap is checked before splitting. Exactly four lines are required: a trailing newline is
// allowed because split_lines drops the empty last line, but a blank line anywhere else changes
// the count. The second line must decode to 74 bytes, made of a 2-byte tag, an 8-byte key id and a
// 64-byte signature. The fourth line must decode to exactly 64 bytes.
kithward_core::Result<Signature> parse_signature(std::string_view text) {
    if (text.size() > kMaxSignatureText)
        return std::unexpected(AppError::corrupt("签名格式错误：签名过长。"));
    const std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(AppError::corrupt("签名格式错误：不是 minisign 签名。"));
    }
    auto bytes = decode_base64(lines[1]);
    if (!bytes || bytes->size() != 74)
        return std::unexpected(AppError::corrupt("签名格式错误：签名行无法读取。"));
    Signature signature;
    const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
    if (algorithm == "ED") {
        signature.algorithm = Algorithm::prehashed;
    } else if (algorithm == "Ed") {
        signature.algorithm = Algorithm::legacy;
    } else {
        return std::unexpected(AppError::corrupt("签名格式错误：不支持的签名算法。"));
    }
    std::memcpy(signature.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
    // Kept byte for byte, because the global signature is checked over these exact bytes. Any
    // trailing '\r' has already been removed by split_lines.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected(AppError::corrupt("签名格式错误：可信注释的签名无法读取。"));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

// Prints the bytes from last to first, so a key id stored as 01 02 … 08 prints as
// "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string text;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it)
        text += fmt::format("{:02X}", *it);
    return text;
}

// Key ids are compared first, so a signature from another key is reported as such without reading
// the file. Prehashed signatures are checked over the 64-byte BLAKE2b digest, and legacy ones over
// the full contents after a size check.
kithward_core::Result<void> verify_file(const std::filesystem::path& file,
                                        const Signature& signature, const PublicKey& key) {
    if (signature.key_id != key.key_id) {
        return std::unexpected(AppError::corrupt(
            fmt::format("更新包的签名来自另一把密钥（{}），程序只接受密钥 {} 的签名。",
                        key_id_text(signature.key_id), key_id_text(key.key_id))));
    }
    bool valid = false;
    if (signature.algorithm == Algorithm::prehashed) {
        auto digest = blake2b_file(file);
        if (!digest)
            return std::unexpected(digest.error());
        valid = ed25519_verify(key, signature.signature.data(), digest->data(), digest->size());
    } else {
        std::error_code error;
        // This overload reports failure through `error` instead of throwing.
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error)
            return std::unexpected(AppError::internal("更新包无法读取。"));
        if (size > kMaxLegacyFileBytes)
            return std::unexpected(AppError::unsupported("更新包过大，无法校验旧式签名。"));
        // If the file shrinks between the size query and the read, the read comes up short and the
        // file is reported as unreadable.
        std::string bytes(static_cast<std::size_t>(size), '\0');
        std::ifstream in(file, std::ios::binary);
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return std::unexpected(AppError::internal("更新包无法读取。"));
        valid = ed25519_verify(key, signature.signature.data(),
                               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    if (!valid)
        return std::unexpected(AppError::corrupt("更新包签名无效：文件内容与签名不符。"));
    // The global signature covers the file's signature and the trusted comment together.
    std::string covered(reinterpret_cast<const char*>(signature.signature.data()), 64);
    covered += signature.trusted_comment;
    // This check runs only after the file's signature has passed, so a failure here points to the
    // trusted comment or the global signature.
    if (!ed25519_verify(key, signature.global_signature.data(),
                        reinterpret_cast<const unsigned char*>(covered.data()), covered.size())) {
        return std::unexpected(AppError::corrupt("更新包签名无效：可信注释已被改动。"));
    }
    return {};
}

}  // namespace kithward_lib::updater::minisign
