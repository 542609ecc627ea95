// What a write changes: a mutation applied to the stored document, and the equalities
// that decide whether a write changes anything at all (so a repeated save never bumps a
// revision). Pure functions; thread-safe.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/workspace/codec.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

bool is_float_text(std::string_view t) {
    return t.find_first_of(".eE") != std::string_view::npos;
}

bool numbers_equal(const json::Number& a, const json::Number& b) {
    std::string_view ta = a.text(), tb = b.text();
    bool fa = is_float_text(ta), fb = is_float_text(tb);
    if (fa != fb)
        return false;
    if (!fa) {
        auto normalise = [](std::string_view t) {
            bool negative = !t.empty() && t[0] == '-';
            if (negative)
                t.remove_prefix(1);
            std::size_t zeros = t.find_first_not_of('0');
            t = zeros == std::string_view::npos ? std::string_view() : t.substr(zeros);
            return std::pair(negative && !t.empty(), t);
        };
        return normalise(ta) == normalise(tb);
    }
    auto da = a.as_double(), db = b.as_double();
    if (da && db)
        return *da == *db;
    return ta == tb;
}

// Objects built in code may be Records; both kinds compare by key.
template <typename Visit>
bool for_each_member(const json::Value& v, Visit&& visit) {
    if (const json::Object* o = v.if_object()) {
        for (const auto& [key, value] : *o) {
            if (!visit(key, value))
                return false;
        }
        return true;
    }
    for (const auto& [key, value] : v.if_record()->entries) {
        if (!visit(key, value))
            return false;
    }
    return true;
}

std::size_t member_count(const json::Value& v) {
    if (const json::Object* o = v.if_object())
        return o->size();
    return v.if_record()->entries.size();
}

bool is_object_like(const json::Value& v) {
    return v.is_object() || v.is_record();
}

}  // namespace

EntityDocument apply_entity_mutation(const EntityMutation& mutation,
                                     const EntityDocument* current) {
    EntityDocument document;
    document.envelope = mutation.envelope;
    if (current != nullptr)
        document.fields = current->fields;
    for (const auto& [name, change] : mutation.fields) {
        if (const json::Value* value = change.if_set()) {
            document.fields.insert_or_assign(name, *value);
        } else if (change.is_remove()) {
            if (auto it = document.fields.find(name); it != document.fields.end()) {
                document.fields.erase(it);
            }
        }
    }
    if (const std::string* body = mutation.body.if_set()) {
        document.body = *body;
    } else if (mutation.body.is_preserve() && current != nullptr) {
        document.body = current->body;
    }
    return document;
}

bool raw_json_values_equal(const json::Value& a, const json::Value& b) {
    if (is_object_like(a) || is_object_like(b)) {
        if (!is_object_like(a) || !is_object_like(b))
            return false;
        if (member_count(a) != member_count(b))
            return false;
        return for_each_member(a, [&](const std::string& key, const json::Value& value) {
            const json::Value* other = b.find(key);
            return other != nullptr && raw_json_values_equal(value, *other);
        });
    }
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
        case json::Type::Null:
            return true;
        case json::Type::Bool:
            return *a.if_bool() == *b.if_bool();
        case json::Type::String:
            return *a.if_string() == *b.if_string();
        case json::Type::Number:
            return numbers_equal(*a.if_number(), *b.if_number());
        case json::Type::Array: {
            const json::Array& x = *a.if_array();
            const json::Array& y = *b.if_array();
            if (x.size() != y.size())
                return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!raw_json_values_equal(x[i], y[i]))
                    return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// Whether `next` holds the stored business content. With `as_written`, only what the file
// would hold counts: fields named like an envelope key are left out of `next` (encoding
// replaces them by the envelope's values and a decoded document never holds them), and so
// is the body of a JSON file, which the codec does not write.
bool business_content_matches(const EntityDocument& next, const VersionedEntity& current,
                              const std::filesystem::path& destination, bool as_written) {
    const EntityDocument& stored = current.document;
    if (next.envelope.schema_version != stored.envelope.schema_version ||
        next.envelope.type != stored.envelope.type || next.envelope.id != stored.envelope.id) {
        return false;
    }
    std::size_t kept = 0;
    for (const auto& [key, value] : next.fields) {
        if (as_written && is_envelope_key(key))
            continue;
        ++kept;
        auto it = stored.fields.find(key);
        if (it == stored.fields.end() || !raw_json_values_equal(value, it->second))
            return false;
    }
    if (kept != stored.fields.size())
        return false;
    const std::filesystem::path name = destination.filename();
    auto parts = detail::split_name(name.native());
    if (parts.extension && *parts.extension == "md") {
        return next.body.value_or(std::string()) == stored.body.value_or(std::string());
    }
    // A JSON file holds no body, whatever the document carried.
    return as_written || next.body == stored.body;
}

}  // namespace kithward_core::workspace
