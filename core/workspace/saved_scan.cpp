#include "core/workspace/saved_scan.hpp"

#include <sys/stat.h>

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

void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

void put_text(std::string& out, std::string_view text) {
    put_varint(out, text.size());
    out.append(text);
}

void put_uuid(std::string& out, const Uuid& id) {
    out.append(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
}

void put_value(std::string& out, const json::Value& value) {
    switch (value.type()) {
        case json::Type::Null:
            out.push_back(static_cast<char>(kNull));
            return;
        case json::Type::Bool:
            out.push_back(static_cast<char>(*value.if_bool() ? kTrue : kFalse));
            return;
        case json::Type::Number:
            out.push_back(static_cast<char>(kNumber));
            put_text(out, value.if_number()->text());
            return;
        case json::Type::String:
            out.push_back(static_cast<char>(kString));
            put_text(out, *value.if_string());
            return;
        case json::Type::Array:
            out.push_back(static_cast<char>(kArray));
            put_varint(out, value.if_array()->size());
            for (const json::Value& item : *value.if_array())
                put_value(out, item);
            return;
        case json::Type::Object:
            out.push_back(static_cast<char>(kObject));
            put_varint(out, value.if_object()->size());
            for (const auto& [key, member] : *value.if_object()) {
                put_text(out, key);
                put_value(out, member);
            }
            return;
        case json::Type::Record: {
            const json::Record& record = *value.if_record();
            out.push_back(static_cast<char>(kRecord));
            put_varint(out, record.entries.size());
            for (const auto& [key, member] : record.entries) {
                put_text(out, key);
                put_value(out, member);
            }
            put_varint(out, record.line);
            put_varint(out, record.column);
            return;
        }
    }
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
        if (!ok_ || end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(std::uint64_t)))
            return fail(), 0;
        const std::uint64_t value = load_word(at_);
        at_ += sizeof value;
        return value;
    }
    std::string_view text() {
        const std::uint64_t size = varint();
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
                return json::Value(json::Number::from_text(std::string(text())));
            case kString:
                return json::Value(std::string(text()));
            case kArray: {
                json::Array items(count());
                for (json::Value& item : items)
                    item = value(depth + 1);
                return json::Value(std::move(items));
            }
            case kObject:
                return json::Value(object(depth + 1));
            case kRecord: {
                json::Record record;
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
    put_text(files, name);
    // The record's length goes before it once its size is known: encoded after a gap of
    // the largest varint, then moved up.
    const std::size_t at = files.size();
    files.append(10, '\0');
    encode(files, identity, fingerprint, document);
    const std::size_t size = files.size() - at - 10;
    std::string length;
    put_varint(length, size);
    files.replace(at, 10, length);
}

namespace detail {

bool read_length(const char*& at, const char* end, std::size_t& length) {
    std::uint64_t value = 0;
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
    const std::size_t start = out.size();
    out.push_back(static_cast<char>(kLayout));
    put_varint(out, static_cast<std::uint64_t>(identity.device));
    put_varint(out, static_cast<std::uint64_t>(identity.inode));
    put_varint(out, zigzag(identity.size));
    put_varint(out, zigzag(identity.modified_ns));
    put_varint(out, zigzag(identity.changed_ns));
    put_varint(out, identity.links);
    put_varint(out, identity.mode);
    char print[sizeof fingerprint];
    std::memcpy(print, &fingerprint, sizeof fingerprint);
    out.append(print, sizeof print);
    const EntityEnvelope& envelope = document.envelope;
    put_varint(out, envelope.schema_version);
    put_text(out, envelope.type);
    put_uuid(out, envelope.id);
    put_varint(out, envelope.revision);
    put_varint(out, zigzag(envelope.updated_at.seconds));
    put_varint(out, envelope.updated_at.nanos);
    put_uuid(out, envelope.updated_by);
    put_varint(out, document.fields.size());
    for (const auto& [key, member] : document.fields) {
        put_text(out, key);
        put_value(out, member);
    }
    if (document.body) {
        out.push_back(1);
        put_text(out, *document.body);
    } else {
        out.push_back(0);
    }
    const std::uint64_t sum = hash::checksum(std::string_view(out).substr(start));
    char bytes[sizeof sum];
    std::memcpy(bytes, &sum, sizeof sum);
    out.append(bytes, sizeof bytes);
}

std::optional<Decoded> decode(std::string_view record) {
    if (record.size() < sizeof(std::uint64_t))
        return std::nullopt;
    const std::string_view body = record.substr(0, record.size() - sizeof(std::uint64_t));
    if (hash::checksum(body) != load_word(record.data() + body.size()))
        return std::nullopt;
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
    envelope.type = std::string(in.text());
    envelope.id = in.uuid();
    envelope.revision = in.varint();
    envelope.updated_at.seconds = unzigzag(in.varint());
    envelope.updated_at.nanos = static_cast<std::uint32_t>(in.varint());
    envelope.updated_by = in.uuid();
    decoded.document.fields = in.object(1);
    switch (in.byte()) {
        case 0:
            break;
        case 1:
            decoded.document.body = std::string(in.text());
            break;
        default:
            return std::nullopt;
    }
    if (!in.done())
        return std::nullopt;
    return decoded;
}

const std::string& program_stamp() {
    // The core is linked into the program itself, so the program's file is what holds
    // the decoder.
    static const std::string stamp = stamp_of("/proc/self/exe");
    return stamp;
}

}  // namespace kithward_core::workspace::saved_scan
