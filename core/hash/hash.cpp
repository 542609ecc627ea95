#include "core/hash/hash.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace kithward_core::hash {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        // Only an allocation failure inside OpenSSL gets here. A made-up hash would let
        // two different files pass as the same version, so there is nothing to return.
        std::fputs("SHA-256 computation failed\n", stderr);
        std::abort();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace kithward_core::hash
