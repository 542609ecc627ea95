/*
 * Turns one entity document, together with the file identity and fingerprint it came from, into a
 * compact binary record with a trailing checksum, and reads such records back. Writing takes two
 * passes: the *_size functions measure exactly the bytes the matching write_* functions emit, so
 * append_record can grow the string once and write through a raw pointer. The two families must
 * change together, or writes run past or fall short of the space made for them. Decoding checks
 * the checksum, then reads through a Reader whose failures stick, so decode only tests the final
 * state. append_file puts a name and length before each record, which detail::read_length parses.
 */
#include "core/workspace/saved_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/hash/hash.hpp"
#include "core/json/json.hpp"

namespace kithward_core::workspace::saved_scan {
namespace {

// Changes whenever the layout below changes; records of another layout are damaged ones.
constexpr std::uint8_t kLayout = 2;

// One tag byte comes before every value. The numeric order of the enumerators is part of the
// layout, so inserting or reordering them changes the bytes written, which is the kind of change
// kLayout marks.
enum Tag : std::uint8_t {
    kNull,
    kFalse,
    kTrue,
    kNumber,
    kString,
    kArray,
    kObject,
    kRecord,
};

// Maps signed to unsigned so that small magnitudes of either sign give short varints: 0→0, -1→1,
// 1→2, -2→3. The arithmetic shift by 63 gives all ones for negatives and zero otherwise.
std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// Inverts zigzag: the low bit selects whether to flip all bits of the halved value. For example, 3
// gives 1 XOR -1, which is -2.
std::int64_t unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// A record is measured first and then written into room made for it at once: a save
// encodes every document of the workspace, and growing the text a byte at a time cost
// more than the walk that measures it.
std::size_t varint_size(std::uint64_t value) {
    // Counts the 7-bit groups, with a minimum of one byte for zero. For example, 127 takes 1 byte,
    // 128 takes 2, and UINT64_MAX takes 10.
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// Writes little-endian 7-bit groups, setting the high bit on every byte but the last. For example,
// 300 becomes 0xAC 0x02. The returned pointer is where the next field starts.
char* write_varint(char* at, std::uint64_t value) {
    while (value >= 0x80) {
        *at++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
    return at;
}

std::size_t text_size(std::string_view text) {
    return varint_size(text.size()) + text.size();
}

char* write_bytes(char* at, const void* bytes, std::size_t size) {
    std::memcpy(at, bytes, size);
    return at + size;
}

char* write_text(char* at, std::string_view text) {
    return write_bytes(write_varint(at, text.size()), text.data(), text.size());
}

template <typename Members>
std::size_t members_size(const Members& members);

// Must match write_value byte for byte. Each value counts its tag; Bool needs no payload because
// the value is in the tag itself.
std::size_t value_size(const json::Value& value) {
    switch (value.type()) {
        case json::Type::Null:
        case json::Type::Bool:
            return 1;
        case json::Type::Number:
            return 1 + text_size(value.if_number()->text());
        case json::Type::String:
            return 1 + text_size(*value.if_string());
        case json::Type::Array: {
            const json::Array& items = *value.if_array();
            std::size_t size = 1 + varint_size(items.size());
            for (const json::Value& item : items)
                size += value_size(item);
            return size;
        }
        case json::Type::Object:
            return 1 + members_size(*value.if_object());
        case json::Type::Record: {
            const json::Record& record = *value.if_record();
            // A Record is written like an Object, with its source line and column appended, so
            // decoding can restore where it came from.
            return 1 + members_size(record.entries) + varint_size(record.line) +
                   varint_size(record.column);
        }
    }
    return 0;
}

template <typename Members>
std::size_t members_size(const Members& members) {
    // Keys and member values alternate after the count, matching write_members and Reader's object
    // and record reads.
    std::size_t size = varint_size(members.size());
    for (const auto& [key, member] : members)
        size += text_size(key) + value_size(member);
    return size;
}

template <typename Members>
char* write_members(char* at, const Members& members);

// Numbers are stored by their text, not as binary values, so decoding restores exactly the digits
// that were parsed.
char* write_value(char* at, const json::Value& value) {
    switch (value.type()) {
        case json::Type::Null:
            *at++ = static_cast<char>(kNull);
            return at;
        case json::Type::Bool:
            *at++ = static_cast<char>(*value.if_bool() ? kTrue : kFalse);
            return at;
        case json::Type::Number:
            *at++ = static_cast<char>(kNumber);
            return write_text(at, value.if_number()->text());
        case json::Type::String:
            *at++ = static_cast<char>(kString);
            return write_text(at, *value.if_string());
        case json::Type::Array: {
            const json::Array& items = *value.if_array();
            *at++ = static_cast<char>(kArray);
            at = write_varint(at, items.size());
            for (const json::Value& item : items)
                at = write_value(at, item);
            return at;
        }
        case json::Type::Object:
            *at++ = static_cast<char>(kObject);
            return write_members(at, *value.if_object());
        case json::Type::Record: {
            const json::Record& record = *value.if_record();
            *at++ = static_cast<char>(kRecord);
            at = write_members(at, record.entries);
            at = write_varint(at, record.line);
            return write_varint(at, record.column);
        }
    }
    return at;
}

template <typename Members>
char* write_members(char* at, const Members& members) {
    at = write_varint(at, members.size());
    for (const auto& [key, member] : members)
        at = write_value(write_text(at, key), member);
    return at;
}

// The record without its checksum: its size, and the writing of it.
std::size_t record_size(const change_feed::FileIdentity& identity, const EntityDocument& document) {
    const EntityEnvelope& envelope = document.envelope;
    std::size_t size = 1;
    size += varint_size(static_cast<std::uint64_t>(identity.device));
    size += varint_size(static_cast<std::uint64_t>(identity.inode));
    size += varint_size(zigzag(identity.size));
    size += varint_size(zigzag(identity.modified_ns));
    size += varint_size(zigzag(identity.changed_ns));
    size += varint_size(identity.links);
    size += varint_size(identity.mode);
    // The fingerprint and the checksum are stored as raw 8-byte words, while the UUIDs take their
    // fixed byte size.
    size += sizeof(std::uint64_t);
    size += varint_size(envelope.schema_version);
    size += text_size(envelope.type);
    size += envelope.id.bytes.size();
    size += varint_size(envelope.revision);
    size += varint_size(zigzag(envelope.updated_at.seconds));
    size += varint_size(envelope.updated_at.nanos);
    size += envelope.updated_by.bytes.size();
    size += members_size(document.fields);
    // One flag byte records whether a body follows, so an absent body is told apart from an empty
    // one.
    size += 1;
    if (document.body)
        size += text_size(*document.body);
    return size;
}

char* write_record(char* at, const change_feed::FileIdentity& identity, std::uint64_t fingerprint,
                   const EntityDocument& document) {
    const EntityEnvelope& envelope = document.envelope;
    *at++ = static_cast<char>(kLayout);
    at = write_varint(at, static_cast<std::uint64_t>(identity.device));
    at = write_varint(at, static_cast<std::uint64_t>(identity.inode));
    at = write_varint(at, zigzag(identity.size));
    at = write_varint(at, zigzag(identity.modified_ns));
    at = write_varint(at, zigzag(identity.changed_ns));
    at = write_varint(at, identity.links);
    at = write_varint(at, identity.mode);
    // The fingerprint is copied in the host's byte order, and decode reads it back with the same
    // memcpy.
    at = write_bytes(at, &fingerprint, sizeof fingerprint);
    at = write_varint(at, envelope.schema_version);
    at = write_text(at, envelope.type);
    at = write_bytes(at, envelope.id.bytes.data(), envelope.id.bytes.size());
    at = write_varint(at, envelope.revision);
    at = write_varint(at, zigzag(envelope.updated_at.seconds));
    at = write_varint(at, envelope.updated_at.nanos);
    at = write_bytes(at, envelope.updated_by.bytes.data(), envelope.updated_by.bytes.size());
    at = write_members(at, document.fields);
    if (document.body) {
        *at++ = 1;
        at = write_text(at, *document.body);
    } else {
        *at++ = 0;
    }
    return at;
}

// Appends the record of `record_bytes` bytes and its checksum, after `prefix` bytes that
// `write_prefix` fills.
template <typename WritePrefix>
void append_record(std::string& out, std::size_t prefix, WritePrefix&& write_prefix,
                   std::size_t record_bytes, const change_feed::FileIdentity& identity,
                   std::uint64_t fingerprint, const EntityDocument& document) {
    // Reserving at least double the current capacity keeps repeated appends to the same string
    // amortised linear; resize then makes the bytes addressable before writing through raw
    // pointers.
    const std::size_t start = out.size();
    const std::size_t total = prefix + record_bytes + sizeof(std::uint64_t);
    if (out.capacity() - start < total)
        out.reserve(std::max(start + total, 2 * out.capacity()));
    out.resize(start + total);
    char* const base = out.data() + start;
    char* const record = write_prefix(base);
    char* const end = write_record(record, identity, fingerprint, document);
    // The checksum covers only the record, from the layout byte to the end of the body. The name
    // and length prefix are outside it, so decode must be handed exactly the record plus its
    // checksum word.
    const std::uint64_t sum =
        hash::checksum(std::string_view(record, static_cast<std::size_t>(end - record)));
    write_bytes(end, &sum, sizeof sum);
}

std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Reads a record front to back; every step checks the bounds, and the first failure
// sticks.
class Reader {
  public:
    explicit Reader(std::string_view bytes)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool ok() const { return ok_; }
    bool done() const { return ok_ && at_ == end_; }

    std::uint8_t byte() {
        if (!ok_ || at_ == end_)
            return fail(), 0;
        return static_cast<std::uint8_t>(*at_++);
    }
    // Reads up to ten 7-bit groups; bits shifted past 64 on the tenth are dropped. If the
    // continuation bit is still set after ten bytes, the read fails instead of looping.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = byte();
            if (!ok_)
                return 0;
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                return value;
        }
        return fail(), 0;
    }
    std::uint64_t word() {
        // Every read after a failure returns a zero value without moving, so callers can keep
        // reading and check ok() once at the end.
        if (!ok_ || end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(std::uint64_t)))
            return fail(), 0;
        const std::uint64_t value = load_word(at_);
        at_ += sizeof value;
        return value;
    }
    std::string_view text() {
        const std::uint64_t size = varint();
        // The length is compared to the bytes left before any pointer arithmetic, so a damaged
        // length fails instead of reading past the end.
        if (!ok_ || size > static_cast<std::uint64_t>(end_ - at_))
            return fail(), std::string_view();
        std::string_view text(at_, size);
        at_ += size;
        return text;
    }
    Uuid uuid() {
        Uuid id;
        if (!ok_ || end_ - at_ < 16)
            return fail(), id;
        std::memcpy(id.bytes.data(), at_, 16);
        at_ += 16;
        return id;
    }
    // A count of items that each take at least one byte: never more than the bytes left,
    // so a damaged count cannot make a reservation of any size.
    std::size_t count() {
        const std::uint64_t n = varint();
        if (!ok_ || n > static_cast<std::uint64_t>(end_ - at_))
            return fail(), 0;
        return static_cast<std::size_t>(n);
    }

    json::Value value(int depth) {
        // Limits recursion with the same bound the JSON parser uses, so a damaged or crafted
        // record cannot nest deeper than parsed text could.
        if (depth > json::kMaxDepth)
            return fail(), json::Value();
        switch (byte()) {
            case kNull:
                return json::Value();
            case kFalse:
                return json::Value(false);
            case kTrue:
                return json::Value(true);
            case kNumber:
                return json::Value(json::Number::from_text(text()));
            case kString:
                return json::Value(json::String(text()));
            case kArray: {
                // count() bounds the size, so the allocation is never larger than the bytes left;
                // failed child reads leave Null items, which decode later rejects through done().
                json::Array items(count());
                for (json::Value& item : items)
                    item = value(depth + 1);
                return json::Value(std::move(items));
            }
            case kObject:
                return json::Value(object(depth + 1));
            case kRecord: {
                json::Record record;
                // Entries are read in their stored order, including repeated keys, so the record
                // comes back as it was written.
                record.entries.resize(count());
                for (auto& [key, member] : record.entries) {
                    key = std::string(text());
                    member = value(depth + 1);
                }
                record.line = static_cast<std::uint32_t>(varint());
                record.column = static_cast<std::uint32_t>(varint());
                return json::Value(std::move(record));
            }
            default:
                return fail(), json::Value();
        }
    }
    json::Object object(int depth) {
        // The depth was already increased by the caller, so member values are read at this same
        // depth.
        std::vector<json::Object::value_type> members;
        members.reserve(count());
        for (std::size_t i = members.capacity(); ok_ && i > 0; --i) {
            json::Key key(text());
            members.emplace_back(std::move(key), value(depth));
        }
        return json::Object::from_members(std::move(members));
    }

  private:
    void fail() { ok_ = false; }

    const char* at_;
    const char* end_;
    bool ok_ = true;
};

// The stamp is device:inode:size:mtime.nanoseconds, with the nanoseconds padded to nine digits. A
// failed stat gives an empty string.
std::string stamp_of(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0)
        return {};
    return fmt::format("{}:{}:{}:{}.{:09}", static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

}  // namespace

std::uint32_t bucket_of(std::string_view name) {
    // A name beginning with two lowercase hex digits gets their value as its bucket, 0 to 255; for
    // example, "3f..." gives 3*16+15 = 63. Any other name falls back to its checksum modulo
    // kBuckets. Uppercase digits take the fallback.
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (name.size() >= 2 && digit(name[0]) >= 0 && digit(name[1]) >= 0)
        return static_cast<std::uint32_t>(digit(name[0]) * 16 + digit(name[1]));
    return static_cast<std::uint32_t>(hash::checksum(name) % kBuckets);
}

void append_file(std::string& files, std::string_view name,
                 const change_feed::FileIdentity& identity, std::uint64_t fingerprint,
                 const EntityDocument& document) {
    // The length written before the record counts the record and its 8-byte checksum, not the
    // name, so a reader can skip or slice exactly one record after reading the name.
    const std::size_t record_bytes = record_size(identity, document);
    const std::size_t length = record_bytes + sizeof(std::uint64_t);
    append_record(
        files, text_size(name) + varint_size(length),
        [&](char* at) { return write_varint(write_text(at, name), length); }, record_bytes,
        identity, fingerprint, document);
}

namespace detail {

bool read_length(const char*& at, const char* end, std::size_t& length) {
    std::uint64_t value = 0;
    // On success `at` has moved past the varint and `length` is known to fit in the bytes left.
    // Running out of input, or more than ten groups, returns false; `at` may have moved anyway.
    for (int shift = 0; shift < 64 && at != end; shift += 7) {
        const auto b = static_cast<std::uint8_t>(*at++);
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            if (value > static_cast<std::uint64_t>(end - at))
                return false;
            length = static_cast<std::size_t>(value);
            return true;
        }
    }
    return false;
}

}  // namespace detail

void encode(std::string& out, const change_feed::FileIdentity& identity, std::uint64_t fingerprint,
            const EntityDocument& document) {
    append_record(
        out, 0, [](char* at) { return at; }, record_size(identity, document), identity, fingerprint,
        document);
}

std::optional<Decoded> decode(std::string_view record) {
    // A record too short to hold a checksum, one whose checksum does not match, or one with
    // another layout byte all count as damaged and give nullopt, not an error.
    if (record.size() < sizeof(std::uint64_t))
        return std::nullopt;
    const std::string_view body = record.substr(0, record.size() - sizeof(std::uint64_t));
    if (hash::checksum(body) != load_word(record.data() + body.size()))
        return std::nullopt;
    // Fields are read in the same order write_record emits them; after a failed read the rest
    // return zeros, and only the final done() check rejects them.
    Reader in(body);
    if (in.byte() != kLayout)
        return std::nullopt;
    Decoded decoded;
    change_feed::FileIdentity& identity = decoded.identity;
    identity.device = static_cast<dev_t>(in.varint());
    identity.inode = static_cast<ino_t>(in.varint());
    identity.size = static_cast<off_t>(unzigzag(in.varint()));
    identity.modified_ns = unzigzag(in.varint());
    identity.changed_ns = unzigzag(in.varint());
    identity.links = static_cast<std::uint32_t>(in.varint());
    identity.mode = static_cast<mode_t>(in.varint());
    decoded.fingerprint = in.word();
    EntityEnvelope& envelope = decoded.document.envelope;
    envelope.schema_version = static_cast<std::uint32_t>(in.varint());
    envelope.type = json::String(in.text());
    envelope.id = in.uuid();
    envelope.revision = in.varint();
    envelope.updated_at.seconds = unzigzag(in.varint());
    envelope.updated_at.nanos = static_cast<std::uint32_t>(in.varint());
    envelope.updated_by = in.uuid();
    decoded.document.fields = in.object(1);
    // A failed read returns 0 here and reaches case 0, but done() below still fails. Flag values
    // other than 0 and 1 are rejected.
    switch (in.byte()) {
        case 0:
            break;
        case 1:
            decoded.document.body = std::string(in.text());
            break;
        default:
            return std::nullopt;
    }
    // done() also needs every byte to be used, so trailing bytes after a valid body make the
    // record damaged.
    if (!in.done())
        return std::nullopt;
    return decoded;
}

// Computed once on first call; static local initialisation runs once even under concurrent calls.
// It is empty if the file cannot be stat'ed.
const std::string& program_stamp() {
    // The core is linked into the program itself, so the program's file is what holds
    // the decoder.
    static const std::string stamp = stamp_of("/proc/self/exe");
    return stamp;
}

}  // namespace kithward_core::workspace::saved_scan
