// The form in which the cache file keeps the entity files of the last scan between runs of
// the program: for each file, its identity when it was read, the fingerprint of its bytes
// (for the watcher's first look) and the document they decoded to. A reopen uses a kept document
// only where the file's identity now proves the bytes unchanged (scan_cache.hpp), exactly as a
// running scan cache trusts what it holds; anything else is read afresh. So a kept record can only
// ever save a read, never stand for bytes it did not come from. A record that is damaged (its
// checksum fails, it does not decode to the end) or that another build of the program wrote decodes
// to nothing, since another build may decode the same bytes differently. Pure functions on values;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/workspace/change_feed.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace::saved_scan {

// Files are kept in buckets: the files of one directory whose names fall into one of
// kBuckets buckets, kept together as one value. A large workspace is then a few thousand
// values instead of one per file, read and written in large pieces, while a changed file
// costs the rewrite of its bucket only. A document file's name starts with its id's
// canonical text, and the id's first byte is its bucket: buckets in number order, each
// with its files in name order, hold a directory's documents in the order a scan lists
// them. Other names fall into a bucket by a checksum.
inline constexpr std::uint32_t kBuckets = 256;
std::uint32_t bucket_of(std::string_view name);

// One bucket of kept files, still in its kept form.
struct SavedBucket {
    EntityKind kind;       // the entity directory its files lie in
    std::uint32_t bucket;  // below kBuckets
    std::string files;     // append_file's form, file after file
};

// Where kept buckets go (the cache file, repositories/cache.hpp). Every call belongs to one
// save; the caller of the save makes it all or nothing.
class Sink {
  public:
    // Drops every kept bucket.
    virtual Result<void> clear() = 0;
    // Keeps `files` as the bucket, over any earlier one.
    virtual Result<void> put(EntityKind kind, std::uint32_t bucket, std::string_view files) = 0;
    virtual Result<void> remove(EntityKind kind, std::uint32_t bucket) = 0;

  protected:
    ~Sink() = default;
};

// Appends one file, its name and encode()'s record, to a bucket's files.
void append_file(std::string& files, std::string_view name,
                 const change_feed::FileIdentity& identity, std::uint64_t fingerprint,
                 const EntityDocument& document);
// Calls `each(name, record)` for every file of a bucket's files; false when they are cut
// short or malformed (the files before the fault have been handed out).
template <typename Each>
bool for_each_file(std::string_view files, Each&& each);

// Appends the kept form of a file with this identity whose bytes had this fingerprint
// (fingerprint.hpp) and decoded to `document`.
void encode(std::string& out, const change_feed::FileIdentity& identity, std::uint64_t fingerprint,
            const EntityDocument& document);

struct Decoded {
    change_feed::FileIdentity identity;
    std::uint64_t fingerprint = 0;
    EntityDocument document;
};
// The identity, fingerprint and document of a kept record; nothing when the record is
// damaged.
std::optional<Decoded> decode(std::string_view record);

// Names this build of the program: the identity of the file that holds its code (device,
// inode, size, modification time). Kept records are only used by the build that wrote
// them. Empty when the file cannot be found; then nothing is kept or used.
const std::string& program_stamp();

namespace detail {
// A length prefix of a bucket's files; false when it runs past `end`.
bool read_length(const char*& at, const char* end, std::size_t& length);
}  // namespace detail

template <typename Each>
bool for_each_file(std::string_view files, Each&& each) {
    const char* at = files.data();
    const char* end = at + files.size();
    while (at != end) {
        std::size_t name_size = 0;
        if (!detail::read_length(at, end, name_size))
            return false;
        const std::string_view name(at, name_size);
        at += name_size;
        std::size_t record_size = 0;
        if (!detail::read_length(at, end, record_size))
            return false;
        each(name, std::string_view(at, record_size));
        at += record_size;
    }
    return true;
}

}  // namespace kithward_core::workspace::saved_scan
