// The compact form is written from the full reply's text, not from the records: the kept
// graph (graph_kept.hpp) holds that text and brings it up to date after a write, and the
// values are copied from it as they are written there (already in ASCII JSON), never read
// into values and written again.
#include "app/commands/graph_columns.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kithward_lib::commands::graph {

namespace {

// Reads the compact JSON the reply writer makes (no blanks between tokens) without
// decoding it: where each value ends, and an object's members as spans of the text.
class Reader {
  public:
    // Keeps only a view, so the caller's text must outlive the reader and every span it hands out,
    // since those spans point into that same text.
    explicit Reader(std::string_view text) : text_(text) {}

    std::size_t at() const { return at_; }
    // Moves past the character only when it matches, so a failed try leaves the place where it was
    // and the caller can try something else.
    bool eat(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // At the end of the text `substr` gives a shorter piece, so a word that would run past the end
    // simply fails to match.
    bool eat(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

    // The value starting here, as its text; none when the text ends inside it.
    std::optional<std::string_view> value() {
        const std::size_t begin = at_;
        if (at_ >= text_.size())
            return std::nullopt;
        const char c = text_[at_];
        if (c == '"') {
            if (!skip_string())
                return std::nullopt;
        } else if (c == '{' || c == '[') {
            // Starts at zero because the opening bracket is counted on the first pass. For
            // `[1,{"a":"]"}]` the depth goes 1, 2, 1, 0, and the `]` inside the string is never
            // counted.
            int depth = 0;
            while (at_ < text_.size()) {
                const char d = text_[at_];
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
            // The text ended before the brackets closed again.
            if (depth != 0)
                return std::nullopt;
        } else {
            while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' &&
                   text_[at_] != ']')
                ++at_;
            // An empty scalar, such as one starting at a comma, counts as no value.
            if (at_ == begin)
                return std::nullopt;
        }
        return text_.substr(begin, at_ - begin);
    }

    // An object's members, key (without its quotes) and value text, in order.
    bool members(std::vector<std::pair<std::string_view, std::string_view>>& out) {
        out.clear();
        if (!eat('{'))
            return false;
        if (eat('}'))
            return true;
        for (;;) {
            auto key = value();
            if (!key || key->size() < 2 || key->front() != '"' || !eat(':'))
                return false;
            auto item = value();
            if (!item)
                return false;
            out.emplace_back(key->substr(1, key->size() - 2), *item);
            if (eat('}'))
                return true;
            if (!eat(','))
                return false;
        }
    }

  private:
    // Called at the opening quote. A backslash skips the character after it, so `\"` does not end
    // the string. On success `at_` stands just past the closing quote.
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

// Finds the first member with the key. A missing key gives the text `null`, so callers cannot tell
// an absent member from an explicit null.
std::string_view member(const Members& members, std::string_view key) {
    for (const auto& [k, v] : members) {
        if (k == key)
            return v;
    }
    return "null";
}

// Order counts as well as names: the same keys in another order are not the same.
bool same_keys(const Members& members, const std::vector<std::string_view>& keys) {
    if (members.size() != keys.size())
        return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (members[i].first != keys[i])
            return false;
    }
    return true;
}

// Writes the keys back in quotes exactly as they were read, escapes included.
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

// Writes only the values, in member order; the keys go once into the header.
void append_row(std::string& out, const Members& members) {
    out.push_back('[');
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out.append(members[i].second);
    }
    out.push_back(']');
}

// Strips the quotes only from a string; `null` or a number comes back as it is.
std::string_view unquoted(std::string_view text) {
    return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The id the compact form leaves out for an edge of `kind` between the two nodes (their
// ids without quotes); the page makes the same from the row.
std::string edge_prefix(std::string_view kind) {
    std::string prefix;
    for (const char c : kind)
        prefix.push_back(c == '_' ? '-' : c);
    prefix.push_back('-');
    return prefix;
}

// For a kind `a_b` with ends `s` and `t`, this gives `a-b-s-t`. The two named kinds use one end
// only: `self_person` uses the target and `person_organization` the source.
std::string usual_edge_id(std::string_view kind, std::string_view source, std::string_view target) {
    std::string id = edge_prefix(kind);
    if (kind == "self_person") {
        id.append(target);
    } else if (kind == "person_organization") {
        id.append(source);
    } else {
        id.append(source);
        id.push_back('-');
        id.append(target);
    }
    return id;
}

}  // namespace

// Gives none for any text not in the exact shape expected, rather than writing part of it.
std::optional<std::string> columns_text(std::string_view graph_text) {
    Reader in(graph_text);
    if (!in.eat(R"({"nodes":[)"))
        return std::nullopt;
    std::string nodes;
    nodes.reserve(graph_text.size() / 4);
    std::vector<std::string_view> node_keys;
    std::vector<std::string_view> metadata_keys;
    // The key holds the quotes, as `member` returns them. On a duplicate id `try_emplace` keeps
    // the first row.
    std::unordered_map<std::string_view, std::size_t> place;  // by the id's JSON text
    Members fields;
    Members metadata;
    std::size_t count = 0;
    while (!in.next_is(']')) {
        if (count > 0 && !in.eat(','))
            return std::nullopt;
        if (!in.members(fields))
            return std::nullopt;
        // The first node's keys become the header. Every later node must match them in order, or
        // the whole conversion gives none.
        if (count == 0) {
            for (const auto& [key, value] : fields)
                node_keys.push_back(key);
        } else if (!same_keys(fields, node_keys)) {
            return std::nullopt;
        }
        place.try_emplace(member(fields, "id"), count);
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

    std::string edges;
    edges.reserve(graph_text.size() / 10);
    std::vector<std::string_view> kinds;
    std::size_t edge_count = 0;
    while (!in.next_is(']')) {
        if (edge_count > 0 && !in.eat(','))
            return std::nullopt;
        if (!in.members(fields))
            return std::nullopt;
        // Kinds are numbered in the order they are first seen, found by a linear search through
        // the table.
        const std::string_view kind_text = member(fields, "type");
        const std::string_view kind = unquoted(kind_text);
        std::size_t kind_place = 0;
        while (kind_place < kinds.size() && kinds[kind_place] != kind)
            ++kind_place;
        if (kind_place == kinds.size())
            kinds.push_back(kind);
        const std::string_view source = member(fields, "source");
        const std::string_view target = member(fields, "target");
        const auto from = place.find(source);
        const auto to = place.find(target);
        // An edge must join two nodes listed above, because it names them by row.
        if (from == place.end() || to == place.end())
            return std::nullopt;
        const std::string_view id = unquoted(member(fields, "id"));
        std::string said_id = "null";
        // An id equal to the usual one is written as null. Otherwise only the part after the
        // prefix is kept: kind `a_b` with id `a-b-x` gives `"x"`. An id without the prefix fails.
        if (id != usual_edge_id(kind, unquoted(source), unquoted(target))) {
            const std::string prefix = edge_prefix(kind);
            if (!id.starts_with(prefix))
                return std::nullopt;
            said_id = "\"" + std::string(id.substr(prefix.size())) + "\"";
        }
        const std::string_view columns[] = {member(fields, "relation_type"),
                                            member(fields, "strength"), said_id};
        // Drops trailing nulls only. With a relation type of `"friend"`, a null strength and a
        // usual id, the row ends `,"friend"]`; a null in the middle stays.
        std::size_t last = std::size(columns);
        while (last > 0 && columns[last - 1] == "null")
            --last;
        if (edge_count > 0)
            edges.push_back(',');
        edges.push_back('[');
        // Each row starts with the kind's number and the row numbers of its source and target.
        edges.append(std::to_string(kind_place));
        edges.push_back(',');
        edges.append(std::to_string(from->second));
        edges.push_back(',');
        edges.append(std::to_string(to->second));
        for (std::size_t i = 0; i < last; ++i) {
            edges.push_back(',');
            edges.append(columns[i]);
        }
        edges.push_back(']');
        ++edge_count;
    }
    // Anything after the closing `]}` makes the text unreadable.
    if (!in.eat("]}") || in.at() != graph_text.size())
        return std::nullopt;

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
