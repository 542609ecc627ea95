/*
 * Turns workspace entity files into an `EntityDocument` and back: a `.json` file holds one JSON
 * object, a `.md` file holds a YAML front matter between "---" lines followed by a free body. On
 * reading, `decode_document` picks the format by extension; Markdown is first brought to LF line
 * ends, its YAML is converted to JSON values by `yaml_to_json`, and both formats are validated and
 * handed to `split_envelope`, which parts the six envelope keys from the other fields. On writing,
 * `encode_document` merges fields and envelope into one object, validates it, refuses nesting the
 * readers would refuse, and turns records into objects while checking every text is UTF-8. It then
 * prints either pretty JSON or the YAML front matter followed by the body. Failures come back as
 * `AppError` values, as corrupt, validation or unsupported.
 */
#include "core/workspace/codec.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/error/error.hpp"
#include "core/text/text.hpp"
#include "core/workspace/numeric.hpp"

namespace kithward_core::workspace {

namespace {

// Returned as the unsupported error both when decoding and when encoding a path whose extension is
// neither `json` nor `md`.
constexpr std::string_view kUnsupported = "Workspace 实体仅支持 .json 或 .md。";
// The file must begin with exactly these bytes; the closing line is found as "\n---\n", so it too
// must stand alone on its line.
constexpr std::string_view kDelimiter = "---\n";
// The top-level keys that `split_envelope` moves into the envelope; `is_envelope_key` searches
// them linearly.
constexpr std::array<std::string_view, 6> kEnvelopeKeys = {
    "schema_version", "type", "id", "revision", "updated_at", "updated_by",
};

// Joins a fixed prefix and the detail with no separator, e.g. a prefix and a parser's error text.
AppError corrupt(std::string_view prefix, std::string_view detail) {
    return AppError::corrupt(fmt::format("{}{}", prefix, detail));
}

// ---- YAML to JSON ----

std::string_view tag_key_prefix(std::string_view tag) {
    // A tag already starting with '!' is kept as it is, any other gets one: "foo" and "!foo" both
    // give the key "!foo", "!!str" stays "!!str".
    return tag.starts_with('!') ? "" : "!";
}

// Gives the JSON key text for a YAML mapping key: a bool as "true" or "false", integers in
// decimal, a finite float in `json::Number`'s text; collections, null and tagged keys are refused.
std::expected<std::string, std::string> key_text(yaml::Node&& key) {
    using Kind = yaml::Node::Kind;
    switch (key.kind()) {
        case Kind::String:
            return std::move(*key.if_string());
        case Kind::Bool:
            return std::string(*key.if_bool() ? "true" : "false");
        case Kind::PosInt:
            return fmt::format("{}", *key.if_pos_int());
        case Kind::NegInt:
            return fmt::format("{}", *key.if_neg_int());
        case Kind::Float:
            // A non-finite float leaves the switch and gets the error below, which only this case
            // reaches.
            if (!std::isfinite(*key.if_float()))
                break;
            return json::Number::from_double(*key.if_float()).text().str();
        case Kind::Null:
            return std::unexpected(std::string("mapping key null is not a string"));
        case Kind::Sequence:
            return std::unexpected(std::string("mapping key is a sequence, not a string"));
        case Kind::Mapping:
            return std::unexpected(std::string("mapping key is a mapping, not a string"));
        case Kind::Tagged:
            return std::unexpected(fmt::format("mapping key is tagged {}{}, not a string",
                                               tag_key_prefix(key.if_tagged()->tag),
                                               key.if_tagged()->tag));
        case Kind::BigInt:
            // The number rules refuse it before any conversion.
            return std::unexpected(
                fmt::format("mapping key {} does not fit 64 bits", *key.if_big_int()));
    }
    // Only the Float case breaks out of the switch, so `if_float` holds a value here.
    return std::unexpected(
        fmt::format("mapping key {} is not a finite number", yaml::float_text(*key.if_float())));
}

// Consumes the node so that strings move instead of being copied. A tagged value becomes
// a one-entry object {"!tag": value}, the usual JSON form of a tagged YAML value.
std::expected<json::Value, std::string> yaml_to_json(yaml::Node&& n) {
    using Kind = yaml::Node::Kind;
    // Recursive: each collection converts its members in order and stops at the first error, which
    // `KW_TRY` returns unchanged.
    switch (n.kind()) {
        case Kind::Null:
            return json::Value();
        case Kind::Bool:
            return json::Value(*n.if_bool());
        case Kind::PosInt:
            return json::Value(*n.if_pos_int());
        case Kind::NegInt:
            return json::Value(*n.if_neg_int());
        case Kind::Float:
            // NaN and the infinities have no JSON form, so they are refused rather than written as
            // null.
            if (!std::isfinite(*n.if_float())) {
                return std::unexpected(
                    fmt::format("{} is not a finite number", yaml::float_text(*n.if_float())));
            }
            return json::Value::from_double(*n.if_float());
        case Kind::String:
            return json::Value(std::move(*n.if_string()));
        case Kind::Sequence: {
            json::Array a;
            a.reserve(n.if_sequence()->size());
            for (yaml::Node& e : *n.if_sequence()) {
                a.push_back(KW_TRY(yaml_to_json(std::move(e))));
            }
            return json::Value(std::move(a));
        }
        case Kind::Mapping: {
            std::vector<json::Object::value_type> members;
            members.reserve(n.if_mapping()->size());
            for (auto& [k, val] : *n.if_mapping()) {
                // The key is converted before its value, so a bad key is reported even when its
                // value is also bad.
                auto key = KW_TRY(key_text(std::move(k)));
                auto v = KW_TRY(yaml_to_json(std::move(val)));
                members.emplace_back(std::move(key), std::move(v));
            }
            // Distinct YAML keys may meet as one text (1 and "1"): the last one wins, as in
            // a JSON object with a repeated key.
            return json::Value(json::Object::from_members(std::move(members)));
        }
        case Kind::BigInt:
            return std::unexpected(fmt::format("{} does not fit 64 bits", *n.if_big_int()));
        case Kind::Tagged: {
            yaml::Tagged& t = *n.if_tagged();
            auto v = KW_TRY(yaml_to_json(std::move(t.value)));
            json::Object o;
            // For example a value 5 tagged "foo" becomes {"!foo": 5}.
            o.emplace(fmt::format("{}{}", tag_key_prefix(t.tag), t.tag), std::move(v));
            return json::Value(std::move(o));
        }
    }
    return json::Value();
}

// ---- Preparing the merged object for writing ----

// Records (insertion-ordered objects) become Objects so that keys stand in byte order
// and once each, as the file format demands; every text must be UTF-8, or the file
// written would not read back.
std::optional<std::string> normalize_for_write(json::Value& v) {
    // Returns the first UTF-8 error found, depth first, or nullopt when every key and string is
    // valid; records are replaced in place as it goes.
    switch (v.type()) {
        case json::Type::String:
            return text::utf8_error(*v.if_string());
        case json::Type::Array:
            for (json::Value& e : *v.if_array()) {
                if (auto m = normalize_for_write(e))
                    return m;
            }
            return std::nullopt;
        case json::Type::Object:
            for (auto& [key, value] : *v.if_object()) {
                if (auto m = text::utf8_error(key))
                    return m;
                if (auto m = normalize_for_write(value))
                    return m;
            }
            return std::nullopt;
        // `insert_or_assign` keeps the last of repeated keys; the converted object is then walked
        // again so its keys and nested values are checked and any inner records converted.
        case json::Type::Record: {
            json::Object o;
            for (auto& [key, value] : v.if_record()->entries) {
                o.insert_or_assign(std::move(key), std::move(value));
            }
            v = json::Value(std::move(o));
            return normalize_for_write(v);
        }
        default:
            return std::nullopt;
    }
}

// Whether any record remains anywhere in the value; a record is enough, so its entries are not
// looked into.
bool has_record(const json::Value& v) {
    switch (v.type()) {
        case json::Type::Record:
            return true;
        case json::Type::Array:
            for (const json::Value& e : *v.if_array()) {
                if (has_record(e))
                    return true;
            }
            return false;
        case json::Type::Object:
            for (const auto& [key, value] : *v.if_object()) {
                if (has_record(value))
                    return true;
            }
            return false;
        default:
            return false;
    }
}

// The JSON and YAML readers refuse collections nested deeper than json::kMaxDepth; a file
// written deeper would be refused on its next read, so the write is refused instead.
constexpr auto kMaxNesting = static_cast<std::size_t>(json::kMaxDepth);

// Whether `v` nests collections more than `limit` levels deep (a scalar is level 0). The
// walk stops at the limit, so its own recursion stays bounded.
bool nested_deeper_than(const json::Value& v, std::size_t limit) {
    // Reached only for a collection with limit > 0.
    auto deeper = [&](const json::Value& member) { return nested_deeper_than(member, limit - 1); };
    // Example with limit 1: [[1]] gives true, since the inner array is reached with limit 0; [1]
    // gives false, since the scalar is level 0.
    switch (v.type()) {
        case json::Type::Array:
            if (limit == 0)
                return true;
            for (const json::Value& e : *v.if_array()) {
                if (deeper(e))
                    return true;
            }
            return false;
        case json::Type::Object:
            if (limit == 0)
                return true;
            for (const auto& [key, member] : *v.if_object()) {
                if (deeper(member))
                    return true;
            }
            return false;
        case json::Type::Record:
            if (limit == 0)
                return true;
            for (const auto& [key, member] : v.if_record()->entries) {
                if (deeper(member))
                    return true;
            }
            return false;
        default:
            return false;
    }
}

Result<EntityDocument> decode_json(std::string_view bytes) {
    // The id goes into the envelope as a Uuid: its text is not worth sharing.
    auto parsed = json::parse_document(bytes, "id");
    if (!parsed)
        return std::unexpected(corrupt("JSON 实体损坏：", parsed.error().to_string()));
    // Validation runs before the shape check, so a malformed value is reported even when the top
    // level is no object.
    KW_TRY(validate_json_value_for_decode(*parsed));
    json::Object* object = parsed->if_object();
    // A top-level array or scalar is refused.
    if (!object)
        return std::unexpected(AppError::corrupt("JSON 实体必须是对象。"));
    return split_envelope(std::move(*object), std::nullopt);
}

Result<EntityDocument> decode_markdown(std::string_view bytes) {
    if (auto e = text::utf8_error(bytes)) {
        return std::unexpected(corrupt("Markdown 不是 UTF-8：", *e));
    }

    std::string normalized;
    std::string_view text = bytes;
    // Only a text holding a CRLF is copied; otherwise `text` keeps viewing `bytes`. A lone '\r' is
    // left in place.
    if (std::size_t crlf = text.find("\r\n"); crlf != std::string_view::npos) {
        normalized.reserve(text.size());
        std::size_t from = 0;
        while (crlf != std::string_view::npos) {
            normalized.append(text, from, crlf - from);
            normalized.push_back('\n');
            from = crlf + 2;
            crlf = text.find("\r\n", from);
        }
        normalized.append(text, from);
        text = normalized;
    }

    // No byte-order mark or blank line may come before the opening delimiter.
    if (!text.starts_with(kDelimiter)) {
        return std::unexpected(AppError::corrupt("Markdown 缺少 YAML Frontmatter。"));
    }
    std::string_view rest = text.substr(kDelimiter.size());
    // Example: for "---\na: 1\n---\nbody", `rest` is "a: 1\n---\nbody", `close` is 4, `front` is
    // "a: 1\n" and `body` starts at 9, giving "body". An empty front matter ("---\n---\n") has no
    // "\n---\n" in `rest` and is refused as unclosed, as is a closing line with no line feed after
    // it.
    std::size_t close = rest.find("\n---\n");
    if (close == std::string_view::npos) {
        return std::unexpected(AppError::corrupt("Markdown Frontmatter 未闭合。"));
    }
    // The front matter keeps the line feed that ends its last line: a block text at its end
    // ("notes: |") reads its final line break only when the line is whole.
    std::string_view front = rest.substr(0, close + 1);
    std::string_view body = rest.substr(close + 5);

    auto node = yaml::parse(front);
    if (!node)
        return std::unexpected(corrupt("YAML Frontmatter 损坏：", node.error()));
    // The YAML value is checked before conversion, so its own rules apply before the JSON ones.
    if (auto m = validate_yaml_value(*node))
        return std::unexpected(AppError::corrupt(*m));
    auto value = yaml_to_json(std::move(*node));
    if (!value)
        return std::unexpected(corrupt("YAML 无法转换：", value.error()));
    KW_TRY(validate_json_value_for_decode(*value));
    json::Object* object = value->if_object();
    if (!object)
        return std::unexpected(AppError::corrupt("YAML Frontmatter 必须是对象。"));
    // The body is copied out of `text`, which may point into the local `normalized` buffer, so it
    // keeps LF line ends.
    return split_envelope(std::move(*object), std::string(body));
}

}  // namespace

// The extension is whatever follows the filename's last dot, matched exactly: "a.tar.json" is
// JSON, ".json" has no extension, "A.JSON" is unsupported.
std::optional<FileKind> file_kind(const std::filesystem::path& path) {
    const std::filesystem::path filename = path.filename();
    const std::string& name = filename.native();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext == "json")
        return FileKind::Json;
    if (ext == "md")
        return FileKind::Markdown;
    return std::nullopt;
}

Result<EntityDocument> decode_document(const std::filesystem::path& path, std::string_view bytes) {
    auto kind = file_kind(path);
    if (!kind)
        return std::unexpected(AppError::unsupported(kUnsupported));
    return *kind == FileKind::Json ? decode_json(bytes) : decode_markdown(bytes);
}

// JSON files pass no body (nullopt), Markdown files always pass one, possibly empty; an envelope
// that `read_envelope` rejects becomes a corrupt error.
Result<EntityDocument> split_envelope(json::Object object, std::optional<std::string> body) {
    // One pass in key order: the envelope's members to the header, the rest into an array
    // of its exact size, since the document is kept for as long as the workspace is open.
    // The members stand in key order once each, so both parts do too: neither is searched
    // or sorted again (an open splits every document of the workspace).
    std::size_t in_envelope = 0;
    for (const auto& member : object)
        in_envelope += is_envelope_key(member.first) ? 1 : 0;
    std::vector<json::Object::value_type> header;
    header.reserve(in_envelope);
    std::vector<json::Object::value_type> rest;
    // Cannot underflow: both counts come from the same object.
    rest.reserve(object.size() - in_envelope);
    for (auto& member : object) {
        if (is_envelope_key(member.first))
            header.push_back(std::move(member));
        else
            rest.push_back(std::move(member));
    }
    auto envelope = read_envelope(json::Value(json::Object::from_members(std::move(header))));
    if (!envelope)
        return std::unexpected(corrupt("实体 Envelope 损坏：", envelope.error().message));
    return EntityDocument{std::move(*envelope), json::Object::from_members(std::move(rest)),
                          std::move(body)};
}

bool is_envelope_key(std::string_view key) {
    return std::find(kEnvelopeKeys.begin(), kEnvelopeKeys.end(), key) != kEnvelopeKeys.end();
}

Result<std::string> encode_document(const std::filesystem::path& path,
                                    const EntityDocument& document) {
    KW_TRY(validate_document_for_encode(document));

    // Copies the fields; the envelope's members are then written over any field of the same name,
    // so the envelope always wins.
    json::Value merged_value{json::Object(document.fields)};
    json::Object& merged = *merged_value.if_object();
    json::Value envelope = envelope_to_json(document.envelope);
    json::Object* header = envelope.if_object();
    if (!header)
        return std::unexpected(AppError::corrupt("Envelope 编码结果不是对象。"));
    for (auto& [key, value] : *header)
        merged.insert_or_assign(key, std::move(value));

    // The merged object is validated as a whole, so a validation failure is reported before an
    // unsupported extension.
    if (auto m = validate_json_value(merged_value))
        return std::unexpected(AppError::validation(*m));

    auto kind = file_kind(path);
    if (!kind)
        return std::unexpected(AppError::unsupported(kUnsupported));

    // Checked before any conversion, so neither the JSON nor the YAML writer is handed a value
    // deeper than the readers accept.
    if (nested_deeper_than(merged_value, kMaxNesting)) {
        return std::unexpected(
            AppError::validation(fmt::format("实体嵌套过深：最多 {} 层。", kMaxNesting)));
    }

    // Markdown with no record skips this walk, since the YAML writer checks its texts and takes
    // objects as they are.
    if (has_record(merged_value) || *kind == FileKind::Json) {
        // The YAML writer checks its texts itself; JSON's writes bytes as they are.
        if (auto m = normalize_for_write(merged_value)) {
            return std::unexpected(
                corrupt(*kind == FileKind::Json ? "JSON 无法编码：" : "YAML 无法编码：",
                        fmt::format("text is not UTF-8 ({})", *m)));
        }
    }

    if (*kind == FileKind::Json) {
        // Pretty JSON followed by one line feed.
        std::string out = json::to_pretty_string(merged_value);
        out.push_back('\n');
        return out;
    }

    auto node = KW_TRY(json_value_to_yaml(merged_value));
    // A document without a body writes an empty one, so the file ends right after the closing
    // delimiter.
    const std::string empty;
    const std::string& body = document.body ? *document.body : empty;
    if (auto e = text::utf8_error(body)) {
        return std::unexpected(corrupt("Markdown 不是 UTF-8：", *e));
    }
    std::string out;
    // Only a size guess; `out` grows past it when needed.
    out.reserve(256 + body.size() + 32 * merged.size());
    out.append(kDelimiter);
    // `yaml::write` appends to `out` after the opening delimiter; on failure the partial text is
    // dropped with the error.
    if (auto r = yaml::write(out, node); !r)
        return std::unexpected(corrupt("YAML 无法编码：", r.error()));
    out.append(kDelimiter);
    out.append(body);
    return out;
}

namespace {

// Objects and Records convert alike; only where their entries live differs.
template <typename Range>
Result<yaml::Node> members_to_yaml(const Range& members) {
    // Keys become YAML strings in the range's own order: byte order for an Object, insertion order
    // for a Record.
    yaml::Mapping m;
    m.reserve(members.size());
    for (const auto& [key, member] : members) {
        m.emplace_back(yaml::Node::string(key), KW_TRY(json_value_to_yaml(member)));
    }
    return yaml::Node::mapping(std::move(m));
}

}  // namespace

// Recursive, returning the first error of any member; fails only on numbers that have no YAML
// form.
Result<yaml::Node> json_value_to_yaml(const json::Value& value) {
    switch (value.type()) {
        case json::Type::Null:
            return yaml::Node();
        case json::Type::Bool:
            return yaml::Node::boolean(*value.if_bool());
        case json::Type::String:
            return yaml::Node::string(value.if_string()->str());
        case json::Type::Number: {
            const json::Number& n = *value.if_number();
            // A non-integer must convert to a binary64 double, or the value is refused as a
            // validation error.
            if (!n.is_integer()) {
                auto d = n.as_double();
                if (!d) {
                    return std::unexpected(AppError::validation(
                        "Workspace Format 1 浮点数无法转换为 IEEE-754 binary64。"));
                }
                return yaml::Node::floating(*d);
            }
            // Signed is tried first, so only integers above the i64 maximum use u64; anything
            // beyond u64 is refused.
            if (auto i = n.as_i64())
                return yaml::Node::integer(*i);
            if (auto u = n.as_u64())
                return yaml::Node::integer(*u);
            return std::unexpected(
                AppError::validation("Workspace Format 1 整数无法转换为 YAML Frontmatter。"));
        }
        case json::Type::Array: {
            yaml::Sequence s;
            s.reserve(value.if_array()->size());
            for (const json::Value& e : *value.if_array()) {
                s.push_back(KW_TRY(json_value_to_yaml(e)));
            }
            return yaml::Node::sequence(std::move(s));
        }
        case json::Type::Object:
            return members_to_yaml(*value.if_object());
        case json::Type::Record:
            return members_to_yaml(value.if_record()->entries);
    }
    // Reached only for a type outside the enumerated cases.
    return yaml::Node();
}

}  // namespace kithward_core::workspace
