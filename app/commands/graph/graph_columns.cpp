// The compact form is written from the full reply's text, not from the records: the kept
// graph (graph_kept.hpp) holds that text and brings it up to date after a write, and the
// values are copied from it as they are written there (already in ASCII JSON), never read
// into values and written again.
#include "app/commands/graph/graph_columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands/graph/graph.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::commands::graph {

using kithward_core::Uuid;
using kithward_core::UuidHash;

namespace {

// Reads the compact JSON the reply writer makes (no blanks between tokens) without
// decoding it: where each value ends, and an object's members as spans of the text.
class Reader {
  public:
    // Holds a view, so the text must outlive the reader and every span it hands out; reading
    // starts at the first byte.
    explicit Reader(std::string_view text) : text_(text) {}

    // The offset of the next unread byte; callers compare it with the text's size to tell that a
    // whole object was consumed and nothing follows it.
    std::size_t at() const { return at_; }
    // Consumes one expected character; on a mismatch or at the end the position stays put, so the
    // caller can try another character at the same place.
    bool eat(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Consumes an exact run of characters, such as the fixed opening of a reply; a partial match
    // leaves the position where it was.
    bool eat(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    // Peeks without consuming; the node and edge loops stop on the closing bracket this way.
    bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

    // The value starting here, as its text; none when the text ends inside it.
    std::optional<std::string_view> value() {
        // Where the value begins, so the returned span covers it from its first character to the
        // one after its last.
        const std::size_t begin = at_;
        if (at_ >= text_.size())
            return std::nullopt;
        const char c = text_[at_];
        // Strings are skipped as a unit, so commas, braces or brackets inside them are never taken
        // as structure.
        if (c == '"') {
            if (!skip_string())
                return std::nullopt;
        } else if (c == '{' || c == '[') {
            // Braces and brackets are counted together; the value ends when the count returns to
            // zero, e.g. {"a":[1]} ends after its final brace.
            int depth = 0;
            while (at_ < text_.size()) {
                const char d = text_[at_];
                // A string inside the object or array is skipped whole, so a "{" within it does
                // not raise the depth.
                if (d == '"') {
                    if (!skip_string())
                        return std::nullopt;
                    continue;
                }
                ++at_;
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0)
                    break;
            }
            // The text ran out before the outermost bracket closed.
            if (depth != 0)
                return std::nullopt;
        } else {
            // A number, true, false or null runs up to the next delimiter; this works only because
            // the reply writer puts no blanks between tokens.
            while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' &&
                   text_[at_] != ']')
                ++at_;
            // Nothing before a delimiter, as in ",,", is no value.
            if (at_ == begin)
                return std::nullopt;
        }
        return text_.substr(begin, at_ - begin);
    }

    // An object's members, key (without its quotes) and value text, in order.
    bool members(std::vector<std::pair<std::string_view, std::string_view>>& out) {
        // Cleared first so that one vector can be reused for record after record.
        out.clear();
        if (!eat('{'))
            return false;
        // An empty object gives an empty list and succeeds.
        if (eat('}'))
            return true;
        for (;;) {
            auto key = value();
            // The key must be a quoted string; it is kept as written, escapes included, and never
            // decoded.
            if (!key || key->size() < 2 || key->front() != '"' || !eat(':'))
                return false;
            auto item = value();
            if (!item)
                return false;
            // Keys lose only their surrounding quotes; values keep their full JSON text, quotes
            // and all.
            out.emplace_back(key->substr(1, key->size() - 2), *item);
            // After each member comes the closing brace or a comma; anything else fails, so a
            // trailing comma is refused.
            if (eat('}'))
                return true;
            if (!eat(','))
                return false;
        }
    }

  private:
    // Starts on the opening quote; a backslash skips the character after it, so an escaped quote
    // does not end the string. False when the text ends first.
    bool skip_string() {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\\')
                ++at_;
            else if (c == '"')
                return at_ <= text_.size();
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

using Members = std::vector<std::pair<std::string_view, std::string_view>>;

// A linear search over a record's few keys; a missing key reads as the JSON text null, so absent
// and null are alike to callers and front() on the result always has a character.
std::string_view member(const Members& members, std::string_view key) {
    for (const auto& [k, v] : members) {
        if (k == key)
            return v;
    }
    return "null";
}

// Same names in the same order: a record with its keys reordered counts as another shape.
bool same_keys(const Members& members, const std::vector<std::string_view>& keys) {
    if (members.size() != keys.size())
        return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (members[i].first != keys[i])
            return false;
    }
    return true;
}

// Names are written between quotes as they stand; they come from the text undecoded, so any
// escapes in them are already in JSON form.
void append_keys(std::string& out, const std::vector<std::string_view>& keys) {
    out.push_back('[');
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out.push_back('"');
        out.append(keys[i]);
        out.push_back('"');
    }
    out.push_back(']');
}

// A row is the values alone, in the members' order: {"a":1,"b":"x"} becomes [1,"x"].
void append_row(std::string& out, const Members& members) {
    out.push_back('[');
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out.append(members[i].second);
    }
    out.push_back(']');
}

// Strips the first and last characters only when the text starts with a quote; escapes inside are
// left as they are.
std::string_view unquoted(std::string_view text) {
    return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The kinds of edge the kept graph writes, in the order a document's edges come: an edge run's
// kinds are told by their place here.
constexpr std::string_view kEdgeKinds[] = {"self_person", "relationship",   "person_organization",
                                           "person_tag",  "project_person", "project_organization",
                                           "project_tag"};

// Tells two lists of keys apart without keeping them (FNV-1a over the names, each ended).
std::uint64_t keys_hash(const Members& members) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto& [key, value] : members) {
        for (const char c : key)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        // The end marker keeps ["ab","c"] and ["a","bc"] apart, which would otherwise feed the
        // same bytes.
        hash = (hash ^ 0xFFu) * 0x100000001b3ull;
    }
    // Zero means "no metadata row" in encode_node_columns and compose_columns, so a real hash
    // never takes that value.
    return hash == 0 ? 1 : hash;
}

// Copies the value's bytes as they lie in memory, in the machine's own byte order; got reads them
// back the same way.
template <typename T>
void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
T got(std::string_view& in) {
    // The caller must make sure `in` holds at least sizeof(T) bytes; memcpy reads the value even
    // where it is not aligned, then the bytes are dropped from `in`.
    T value;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return value;
}

// Accepts only the canonical text form, after stripping quotes; anything else gives none.
std::optional<Uuid> uuid_of(std::string_view json_text) {
    auto id = Uuid::parse_canonical(unquoted(json_text));
    return id ? std::optional<Uuid>(*id) : std::nullopt;
}

// 24 characters hold any 64-bit unsigned number in decimal.
void append_number(std::string& out, std::size_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The length of the kind's prefix ("relationship-" for "relationship") when `id` begins
// with it, else 0.
std::size_t prefix_length(std::string_view kind, std::string_view id) {
    // The id must be longer than the kind, so that at least the dash can follow.
    if (id.size() <= kind.size())
        return 0;
    for (std::size_t i = 0; i < kind.size(); ++i) {
        // Underscores in the kind stand for dashes in the id: kind "person_tag" matches an id
        // beginning "person-tag".
        if (id[i] != (kind[i] == '_' ? '-' : kind[i]))
            return 0;
    }
    // Example: kind "self_person" and an id beginning "self-person-" give 12, the length of that
    // prefix.
    return id[kind.size()] == '-' ? kind.size() + 1 : 0;
}

// Appends what an edge's row holds after its kind and its ends: ",relation_type,strength,id"
// with trailing nulls left out; false when the id does not begin with its kind's prefix (the
// kind with dashes, and "-"). The id is null where it is the kind's usual one, the prefix and
// then: self_person the target's id, person_organization the source's, every other kind the
// source's, "-" and the target's (the page makes the same from the row); else the id after
// the prefix. `source`, `target` and `id` are
// the texts without quotes, `relation_type` and `strength` as JSON.
bool append_edge_tail(std::string& out, std::string_view kind, std::string_view source,
                      std::string_view target, std::string_view id, std::string_view relation_type,
                      std::string_view strength) {
    const std::size_t prefix = prefix_length(kind, id);
    if (prefix == 0)
        return false;
    std::string_view rest = id.substr(prefix);
    bool usual;
    // A self_person id is usual when the prefix is followed by the target's text alone,
    // person_organization when by the source's.
    if (kind == "self_person") {
        usual = rest == target;
    } else if (kind == "person_organization") {
        usual = rest == source;
    } else {
        // For every other kind the usual id is source, dash, target; checked by length, both ends
        // and the dash between them.
        usual = rest.size() == source.size() + 1 + target.size() && rest.starts_with(source) &&
                rest[source.size()] == '-' && rest.ends_with(target);
    }
    // How many trailing values to write: an unusual id forces all three, otherwise trailing nulls
    // are dropped. Example: usual id, strength null, relation type "friend" give 1, so the tail is
    // ,"friend".
    const std::size_t last = !usual ? 3 : strength != "null" ? 2 : relation_type != "null" ? 1 : 0;
    if (last >= 1) {
        out.push_back(',');
        out.append(relation_type);
    }
    if (last >= 2) {
        out.push_back(',');
        out.append(strength);
    }
    // The id is written without its prefix, as the part after it.
    if (last >= 3) {
        out.append(",\"");
        out.append(rest);
        out.push_back('"');
    }
    return true;
}

// A missing id member reads as null, fails the prefix check and gives none.
std::optional<std::string> edge_tail(const Members& fields, std::string_view kind,
                                     std::string_view source, std::string_view target) {
    std::string tail;
    if (!append_edge_tail(tail, kind, unquoted(source), unquoted(target),
                          unquoted(member(fields, "id")), member(fields, "relation_type"),
                          member(fields, "strength")))
        return std::nullopt;
    return tail;
}

}  // namespace

// Encodes one node record as an 8-byte hash of its keys, an 8-byte hash of a person's metadata
// keys (0 when none) and its row text; read_encoded_node splits them back. The record must be one
// object with nothing after it.
bool encode_node_columns(std::string_view record, std::string& out) {
    Reader in(record);
    Members fields;
    if (!in.members(fields) || in.at() != record.size())
        return false;
    Members metadata;
    std::uint64_t metadata_hash = 0;
    const std::string_view value = member(fields, "metadata");
    // Only person nodes whose metadata is an object turn it into a nested row; the self node's
    // metadata stays an object.
    if (value.front() == '{' && member(fields, "type") == R"("person")") {
        Reader object(value);
        if (!object.members(metadata))
            return false;
        // An empty metadata object keeps hash 0 and is copied as {} unchanged.
        if (!metadata.empty())
            metadata_hash = keys_hash(metadata);
    }
    put(out, keys_hash(fields));
    put(out, metadata_hash);
    out.push_back('[');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        if (metadata_hash != 0 && fields[i].first == "metadata")
            append_row(out, metadata);
        else
            out.append(fields[i].second);
    }
    out.push_back(']');
    return true;
}

// Takes edge records separated by commas, as they stand inside the reply's edges array without
// brackets, and appends each as a binary entry: a kind byte, both ends' 16 UUID bytes, a 4-byte
// tail length and the tail text.
bool encode_edge_columns(std::string_view records, std::string& out) {
    Reader in(records);
    Members fields;
    while (in.at() < records.size()) {
        // A comma is required between records but not before the first.
        if (in.at() > 0 && !in.eat(','))
            return false;
        if (!in.members(fields))
            return false;
        const std::string_view kind = unquoted(member(fields, "type"));
        const auto code = std::find(std::begin(kEdgeKinds), std::end(kEdgeKinds), kind);
        const std::string_view source = member(fields, "source");
        const std::string_view target = member(fields, "target");
        const auto from = uuid_of(source);
        const auto to = uuid_of(target);
        // Fails on a kind outside kEdgeKinds or on an end that is not canonical UUID text.
        if (code == std::end(kEdgeKinds) || !from || !to)
            return false;
        const auto tail = edge_tail(fields, kind, source, target);
        if (!tail)
            return false;
        // The kind is stored as its place in kEdgeKinds, which take_encoded_edge bounds again.
        put(out, static_cast<std::uint8_t>(code - std::begin(kEdgeKinds)));
        put(out, from->bytes);
        put(out, to->bytes);
        put(out, static_cast<std::uint32_t>(tail->size()));
        out.append(*tail);
    }
    return true;
}

// Makes the same binary entry from a live edge's fields, so an edge encodes alike whether taken
// from its record's text or from the record itself.
bool encode_edge_columns(const GraphEdge& edge, std::string& out) {
    const auto code = std::find(std::begin(kEdgeKinds), std::end(kEdgeKinds), edge.type);
    const auto from = Uuid::parse_canonical(edge.source);
    const auto to = Uuid::parse_canonical(edge.target);
    if (code == std::end(kEdgeKinds) || !from || !to)
        return false;
    // The values as the edge's record writes them.
    thread_local std::string relation_type;
    // The relation type is written in ASCII JSON as the record's text writes it, so the tail
    // matches the one made from text; the thread_local buffer is reused across calls.
    relation_type.clear();
    if (edge.relation_type)
        kithward_core::json::write_ascii_string(relation_type, *edge.relation_type);
    else
        relation_type = "null";
    // The digits start as the text null, used unchanged when the strength is absent.
    char digits[24] = "null";
    std::size_t digit_count = 4;
    if (edge.strength)
        digit_count = static_cast<std::size_t>(
            std::to_chars(digits, digits + sizeof digits, *edge.strength).ptr - digits);
    const std::size_t start = out.size();
    put(out, static_cast<std::uint8_t>(code - std::begin(kEdgeKinds)));
    put(out, from->bytes);
    put(out, to->bytes);
    const std::size_t size_at = out.size();
    // The tail's length is not known yet: a zero holds its place and is overwritten once the tail
    // is appended.
    put(out, std::uint32_t{0});
    if (!append_edge_tail(out, edge.type, edge.source, edge.target, edge.id, relation_type,
                          std::string_view(digits, digit_count))) {
        // A failure removes everything this call appended, leaving `out` as it was.
        out.resize(start);
        return false;
    }
    // The length of what append_edge_tail wrote after the placeholder.
    const auto tail = static_cast<std::uint32_t>(out.size() - size_at - sizeof(std::uint32_t));
    std::memcpy(out.data() + size_at, &tail, sizeof tail);
    return true;
}

// Assumes the 16-byte head that encode_node_columns writes; what follows it is the row text.
EncodedNode read_encoded_node(std::string_view encoded) {
    EncodedNode node;
    node.keys = got<std::uint64_t>(encoded);
    node.metadata_keys = got<std::uint64_t>(encoded);
    node.row = encoded;
    return node;
}

// Takes the first entry off `run`; at the run's end or on a short or broken entry it returns false
// and leaves `run` untouched, which ends the callers' loops.
bool take_encoded_edge(std::string_view& run, EncodedEdge& edge) {
    // Kind byte, two UUIDs and the tail length: 37 bytes.
    constexpr std::size_t kEdgeHead = 1 + 16 + 16 + 4;
    if (run.size() < kEdgeHead)
        return false;
    std::string_view at = run;
    edge.kind = got<std::uint8_t>(at);
    edge.source = Uuid{got<std::array<std::uint8_t, 16>>(at)};
    edge.target = Uuid{got<std::array<std::uint8_t, 16>>(at)};
    const auto tail = got<std::uint32_t>(at);
    // A kind beyond the table or a tail longer than what remains is refused.
    if (edge.kind >= std::size(kEdgeKinds) || at.size() < tail)
        return false;
    edge.tail = at.substr(0, tail);
    run = at.substr(tail);
    return true;
}

// The compact text up to the open nodes array. Key names come from the first node's record and
// from the metadata object of the record given for metadata; an empty record gives an empty list,
// the form CompactKeys allows for a graph without nodes or persons.
std::optional<std::string> columns_head(std::string_view first_record,
                                        std::string_view first_metadata_record) {
    Members fields;
    Members metadata;
    std::vector<std::string_view> names;
    std::string head = R"({"node_keys":)";
    if (!first_record.empty()) {
        Reader in(first_record);
        if (!in.members(fields))
            return std::nullopt;
        for (const auto& [key, value] : fields)
            names.push_back(key);
    }
    append_keys(head, names);
    head.append(R"(,"metadata_keys":)");
    names.clear();
    if (!first_metadata_record.empty()) {
        Reader in(first_metadata_record);
        if (!in.members(fields))
            return std::nullopt;
        Reader object(member(fields, "metadata"));
        if (!object.members(metadata))
            return std::nullopt;
        for (const auto& [key, value] : metadata)
            names.push_back(key);
    }
    append_keys(head, names);
    head.append(R"(,"nodes":[)");
    return head;
}

// Closes the nodes array and names the edge kinds in the order given, the order whose places the
// edge rows write.
std::string columns_middle(const std::vector<std::uint8_t>& kinds) {
    std::vector<std::string_view> names;
    for (const std::uint8_t code : kinds)
        names.push_back(kEdgeKinds[code]);
    std::string middle = R"(],"edge_types":)";
    append_keys(middle, names);
    middle.append(R"(,"edges":[)");
    return middle;
}

namespace {

// A canonical UUID text: 32 hex digits and 4 dashes.
constexpr std::size_t kIdTextLength = 36;

// The characters two ids' canonical texts begin with alike: the hex digits alike, and the
// dashes among them (at the same places in both).
std::size_t common_characters(const Uuid& a, const Uuid& b) {
    // Each equal byte adds two hex digits; in the first differing byte only an equal high nibble
    // adds one more, and counting stops there.
    std::size_t digits = 0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
        const unsigned differ = a.bytes[i] ^ b.bytes[i];
        if (differ == 0) {
            digits += 2;
            continue;
        }
        digits += (differ & 0xF0u) == 0 ? 1 : 0;
        break;
    }
    // Dashes follow the 8th, 12th, 16th and 20th digit, so a run reaching that far also covers
    // that dash. Example: 9 equal digits give 10 characters.
    return digits + (digits >= 8) + (digits >= 12) + (digits >= 16) + (digits >= 20);
}

// The same count for texts compared as written.
std::size_t common_characters(std::string_view a, std::string_view b) {
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t n = 0;
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

// One more than the longer common run with either sorted neighbour sets the text apart from both,
// and so from every other text in the sorted list; capped at the text's length. Example: runs of 3
// and 5 give 6.
std::uint8_t name_length(std::size_t before, std::size_t after, std::size_t size) {
    return static_cast<std::uint8_t>(std::min(size, std::max(before, after) + 1));
}

// Writes the id's lowercase canonical text cut to its first `length` characters, between quotes.
void append_id_prefix(std::string& out, const Uuid& id, std::uint8_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    char text[kIdTextLength];
    std::size_t at = 0;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[at++] = '-';
        text[at++] = kHex[id.bytes[i] >> 4];
        text[at++] = kHex[id.bytes[i] & 0xF];
    }
    out.push_back('"');
    out.append(text, length);
    out.push_back('"');
}

}  // namespace

// Sorted and without repeats, so each id's neighbours in sorted order decide its length.
IdPrefixes::IdPrefixes(std::vector<Uuid> ids) : ids_(std::move(ids)) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    lengths_.resize(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i)
        lengths_[i] = length_at(i);
}

// The first and last ids have a neighbour on one side only; a lone id gets length 1.
std::uint8_t IdPrefixes::length_at(std::size_t i) const {
    const std::size_t before = i > 0 ? common_characters(ids_[i - 1], ids_[i]) : 0;
    const std::size_t after = i + 1 < ids_.size() ? common_characters(ids_[i], ids_[i + 1]) : 0;
    return name_length(before, after, kIdTextLength);
}

// 0 when the id is not held, which compose_columns takes as an edge end outside the nodes.
std::uint8_t IdPrefixes::length(const Uuid& id) const {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    return it != ids_.end() && *it == id ? lengths_[static_cast<std::size_t>(it - ids_.begin())]
                                         : 0;
}

// A new id can lengthen only its two neighbours' names; those whose length changes are pushed onto
// `changed`. An id already held changes nothing.
void IdPrefixes::insert(const Uuid& id, std::vector<Uuid>& changed) {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it != ids_.end() && *it == id)
        return;
    const auto at = static_cast<std::size_t>(it - ids_.begin());
    ids_.insert(it, id);
    lengths_.insert(lengths_.begin() + static_cast<std::ptrdiff_t>(at), 0);
    lengths_[at] = length_at(at);
    for (const std::size_t near : {at - 1, at + 1}) {
        if (near >= ids_.size())  // at - 1 wraps round when at is 0
            continue;
        const std::uint8_t now = length_at(near);
        if (now != lengths_[near]) {
            lengths_[near] = now;
            changed.push_back(ids_[near]);
        }
    }
}

// Removing an id can shorten only the ids now on either side of its place; an id not held changes
// nothing.
void IdPrefixes::erase(const Uuid& id, std::vector<Uuid>& changed) {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || !(*it == id))
        return;
    const auto at = static_cast<std::size_t>(it - ids_.begin());
    ids_.erase(it);
    lengths_.erase(lengths_.begin() + static_cast<std::ptrdiff_t>(at));
    // After the erase `at` holds the id that followed the removed one.
    for (const std::size_t near : {at - 1, at}) {
        if (near >= ids_.size())
            continue;
        const std::uint8_t now = length_at(near);
        if (now != lengths_[near]) {
            lengths_[near] = now;
            changed.push_back(ids_[near]);
        }
    }
}

// Returns each text's length at the text's own index; sorting goes through an index list so the
// input order is kept. Lengths are capped at 255 to fit a byte.
std::vector<std::uint8_t> prefix_lengths(const std::vector<std::string_view>& texts) {
    std::vector<std::uint32_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
    std::vector<std::uint8_t> lengths(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string_view text = texts[order[i]];
        const std::size_t before = i > 0 ? common_characters(texts[order[i - 1]], text) : 0;
        const std::size_t after =
            i + 1 < order.size() ? common_characters(text, texts[order[i + 1]]) : 0;
        lengths[order[i]] = name_length(before, after, std::min<std::size_t>(text.size(), 255));
    }
    return lengths;
}

// One edge row: the kind's place, both ends' shortened names, then the tail, which brings its own
// leading comma when not empty.
void append_edge_row(std::string& out, std::uint32_t kind, const Uuid& source,
                     std::uint8_t source_length, const Uuid& target, std::uint8_t target_length,
                     std::string_view tail) {
    out.push_back('[');
    append_number(out, kind);
    out.push_back(',');
    append_id_prefix(out, source, source_length);
    out.push_back(',');
    append_id_prefix(out, target, target_length);
    out.append(tail);
    out.push_back(']');
}

// Composes the compact text from encoded nodes and runs of encoded edges; none when a node's shape
// differs, an edge entry is broken or an edge end is not a node.
std::optional<std::string> compose_columns(const std::vector<NodeColumns>& nodes,
                                           const std::vector<std::string_view>& edges) {
    // The kinds in the order their first edges come, found first, so that the edges are
    // written straight after them.
    constexpr std::uint32_t kUnseen = 0xFFFF'FFFF;
    std::uint32_t kind_place[std::size(kEdgeKinds)];
    std::fill(std::begin(kind_place), std::end(kind_place), kUnseen);
    std::vector<std::uint8_t> kinds;
    std::size_t edge_bytes = 0;
    EncodedEdge edge;
    for (std::string_view run : edges) {
        while (!run.empty()) {
            if (!take_encoded_edge(run, edge))
                return std::nullopt;
            if (kind_place[edge.kind] == kUnseen) {
                kind_place[edge.kind] = static_cast<std::uint32_t>(kinds.size());
                kinds.push_back(edge.kind);
            }
            // Rough room per edge for its row beyond the tail, used only to size the buffer.
            edge_bytes += 24 + edge.tail.size();
        }
    }
    // The key lists the head names: the first node's, and the first person's metadata
    // written as a row.
    std::size_t size = 0;
    std::string_view first_metadata;
    for (const NodeColumns& node : nodes) {
        size += node.encoded.size();
        // The first node with a metadata hash is the first person whose metadata became a row, so
        // its record names the metadata keys.
        if (first_metadata.empty() && read_encoded_node(node.encoded).metadata_keys != 0)
            first_metadata = node.record;
    }
    const auto head =
        columns_head(nodes.empty() ? std::string_view() : nodes.front().record, first_metadata);
    if (!head)
        return std::nullopt;

    std::string out = dispatch::reply_buffer(size + edge_bytes + head->size() + 256);
    out.append(*head);
    std::uint64_t node_keys = 0;
    std::uint64_t metadata_keys = 0;
    std::vector<Uuid> ids;
    ids.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const EncodedNode node = read_encoded_node(nodes[i].encoded);
        // Every node's key hash must match the first node's, and every person's metadata hash the
        // first nonzero one.
        if (i == 0)
            node_keys = node.keys;
        if (metadata_keys == 0)
            metadata_keys = node.metadata_keys;
        // Another shape than the first node's, or a person's metadata of other keys than
        // the first person's: the text is read whole instead.
        if (node.keys != node_keys ||
            (node.metadata_keys != 0 && node.metadata_keys != metadata_keys))
            return std::nullopt;
        ids.push_back(*nodes[i].id);
        if (i > 0)
            out.push_back(',');
        out.append(node.row);
    }
    out.append(columns_middle(kinds));
    // Short names come from node ids only, so an edge end that is no node gets length 0 below.
    const IdPrefixes names(std::move(ids));
    bool first = true;
    for (std::string_view run : edges) {
        // The first pass already checked every entry, so false here only marks a run's end.
        while (take_encoded_edge(run, edge)) {
            const std::uint8_t from = names.length(edge.source);
            const std::uint8_t to = names.length(edge.target);
            if (from == 0 || to == 0)
                return std::nullopt;
            if (!first)
                out.push_back(',');
            first = false;
            // kind_place turns the kind's place in kEdgeKinds into its place among edge_types.
            append_edge_row(out, kind_place[edge.kind], edge.source, from, edge.target, to,
                            edge.tail);
        }
    }
    out.append(kColumnsEnd);
    return out;
}

// Builds the compact text straight from the reply text, which must be exactly an object of a nodes
// array then an edges array, without blanks; any other shape gives none.
std::optional<std::string> columns_text(std::string_view graph_text) {
    Reader in(graph_text);
    if (!in.eat(R"({"nodes":[)"))
        return std::nullopt;
    std::string nodes;
    nodes.reserve(graph_text.size() / 4);
    std::vector<std::string_view> node_keys;
    std::vector<std::string_view> metadata_keys;
    std::unordered_map<std::string_view, std::size_t> place;  // by the id's JSON text
    std::vector<std::string_view> ids;                        // the ids without quotes
    Members fields;
    Members metadata;
    std::size_t count = 0;
    while (!in.next_is(']')) {
        if (count > 0 && !in.eat(','))
            return std::nullopt;
        if (!in.members(fields))
            return std::nullopt;
        // The first node's keys become node_keys; every later node must have the same keys in the
        // same order.
        if (count == 0) {
            for (const auto& [key, value] : fields)
                node_keys.push_back(key);
        } else if (!same_keys(fields, node_keys)) {
            return std::nullopt;
        }
        const std::string_view id = member(fields, "id");
        // An id is named by a beginning of its text: one that is no plain string could be
        // cut inside an escape.
        if (id.size() < 2 || id.front() != '"' || id.find('\\') != std::string_view::npos)
            return std::nullopt;
        // Ids are found by their quoted JSON text, so an edge end matches its node byte for byte;
        // a repeated id keeps its first place and is listed once.
        if (place.try_emplace(id, ids.size()).second)
            ids.push_back(unquoted(id));
        if (count > 0)
            nodes.push_back(',');
        nodes.push_back('[');
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0)
                nodes.push_back(',');
            const auto& [key, value] = fields[i];
            // A person's metadata becomes a row when its keys are those of the first
            // person's.
            if (key == "metadata" && value.front() == '{' &&
                member(fields, "type") == R"("person")") {
                Reader object(value);
                if (!object.members(metadata))
                    return std::nullopt;
                // The first person whose metadata has keys names them; later persons whose keys
                // differ in names or order keep their object.
                if (metadata_keys.empty()) {
                    for (const auto& [k, v] : metadata)
                        metadata_keys.push_back(k);
                }
                if (!metadata.empty() && same_keys(metadata, metadata_keys)) {
                    append_row(nodes, metadata);
                    continue;
                }
            }
            nodes.append(value);
        }
        nodes.push_back(']');
        ++count;
    }
    if (!in.eat(R"(],"edges":[)"))
        return std::nullopt;
    // Each id's short name is the shortest start that differs from every other listed id's text.
    const std::vector<std::uint8_t> name_lengths = prefix_lengths(ids);
    auto append_name = [&](std::string& out, std::size_t node) {
        out.push_back('"');
        out.append(ids[node].substr(0, name_lengths[node]));
        out.push_back('"');
    };

    std::string edges;
    edges.reserve(graph_text.size() / 10);
    std::vector<std::string_view> kinds;
    std::size_t edge_count = 0;
    while (!in.next_is(']')) {
        if (edge_count > 0 && !in.eat(','))
            return std::nullopt;
        if (!in.members(fields))
            return std::nullopt;
        const std::string_view kind_text = member(fields, "type");
        const std::string_view kind = unquoted(kind_text);
        std::size_t kind_place = 0;
        // A linear search over the kinds seen so far, in first-seen order; the place found is the
        // number written in the row.
        while (kind_place < kinds.size() && kinds[kind_place] != kind)
            ++kind_place;
        if (kind_place == kinds.size())
            kinds.push_back(kind);
        const std::string_view source = member(fields, "source");
        const std::string_view target = member(fields, "target");
        const auto from = place.find(source);
        const auto to = place.find(target);
        // An end naming no node cannot be shortened, so the whole text fails.
        if (from == place.end() || to == place.end())
            return std::nullopt;
        const auto tail = edge_tail(fields, kind, source, target);
        if (!tail)
            return std::nullopt;
        if (edge_count > 0)
            edges.push_back(',');
        edges.push_back('[');
        edges.append(std::to_string(kind_place));
        edges.push_back(',');
        append_name(edges, from->second);
        edges.push_back(',');
        append_name(edges, to->second);
        edges.append(*tail);
        edges.push_back(']');
        ++edge_count;
    }
    // The reply must close right after the edges array, with nothing after it.
    if (!in.eat("]}") || in.at() != graph_text.size())
        return std::nullopt;

    // Nodes and edges were gathered apart because the key lists and edge kinds that precede them
    // are known only after both loops.
    std::string out;
    out.reserve(nodes.size() + edges.size() + 512);
    out.append(R"({"node_keys":)");
    append_keys(out, node_keys);
    out.append(R"(,"metadata_keys":)");
    append_keys(out, metadata_keys);
    out.append(R"(,"nodes":[)");
    out.append(nodes);
    out.append(R"(],"edge_types":)");
    append_keys(out, kinds);
    out.append(R"(,"edges":[)");
    out.append(edges);
    out.append("]}");
    return out;
}

}  // namespace kithward_lib::commands::graph
