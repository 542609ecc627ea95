/*
 * Builds byte-string sort keys for names: one group byte for the letter bucket, followed by the
 * collator's sort key. A thread_local Collation keeps ICU's "zh" collator, an alphabetic index
 * with English labels added, and a reusable key buffer. name_sort_key decodes the name once and
 * passes it to group and then to append_collation. The group byte compares first, so the bucket
 * outranks the collation order.
 */
#include "core/text/collation.hpp"

#include <memory>
#include <vector>

#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kithward_core::text {

namespace {

// The group byte of names that start with no letter, and of the empty name.
constexpr unsigned char kNoLetter = 0xFE;
// This value is above every byte that group can return, because buckets at or past kNoLetter are
// clamped. The empty name's one-byte key therefore sorts after all others.
constexpr unsigned char kEmpty = 0xFF;

struct Collation {
    std::unique_ptr<icu::Collator> collator;
    std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> index;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64);

    Collation() {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale chinese("zh");
        collator.reset(icu::Collator::createInstance(chinese, status));
        if (U_FAILURE(status))
            collator.reset();
        // The status is reset so that a failed collator does not also block the index. The later
        // steps share status, so any failure there leaves index null, and group then falls back to
        // kNoLetter.
        status = U_ZERO_ERROR;
        icu::AlphabeticIndex letters(chinese, status);
        letters.addLabels(icu::Locale::getEnglish(), status);
        if (U_SUCCESS(status))
            index.reset(letters.buildImmutableIndex(status));
        if (U_FAILURE(status))
            index.reset();
    }

    unsigned char group(const icu::UnicodeString& name) const {
        if (index == nullptr)
            return kNoLetter;
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t bucket = index->getBucketIndex(name, status);
        // Only buckets with a normal label get their own byte. Failures, negative results, indexes
        // that do not fit below kNoLetter, and other label types all share kNoLetter.
        if (U_FAILURE(status) || bucket < 0 || bucket >= kNoLetter)
            return kNoLetter;
        const icu::AlphabeticIndex::Bucket* found = index->getBucket(bucket);
        if (found == nullptr || found->getLabelType() != U_ALPHAINDEX_NORMAL)
            return kNoLetter;
        return static_cast<unsigned char>(bucket);
    }

    void append_collation(std::string& key, const icu::UnicodeString& name) {
        if (collator == nullptr) {
            // Without ICU's data the names still get an order: their code points.
            std::string bytes;
            name.toUTF8String(bytes);
            key += bytes;
            return;
        }
        std::int32_t length =
            collator->getSortKey(name, buffer.data(), static_cast<std::int32_t>(buffer.size()));
        // getSortKey reports the full length even when the buffer is too short, so one resize and
        // a second call suffice. The larger buffer is kept for later names on this thread.
        if (length > static_cast<std::int32_t>(buffer.size())) {
            buffer.resize(static_cast<std::size_t>(length));
            length = collator->getSortKey(name, buffer.data(), length);
        }
        // The key ends in a zero byte, which compares as nothing more.
        if (length > 0)
            key.append(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(length - 1));
    }
};

Collation& collation() {
    thread_local Collation kept;
    return kept;
}

}  // namespace

std::string name_sort_key(std::string_view name) {
    std::string key;
    if (name.empty()) {
        key.push_back(static_cast<char>(kEmpty));
        return key;
    }
    Collation& kept = collation();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    key.push_back(static_cast<char>(kept.group(text)));
    kept.append_collation(key, text);
    return key;
}

}  // namespace kithward_core::text
