/*
 * Implements the module's value types: a Number kept as its decimal text and converted on demand,
 * an Object kept as a vector sorted by key and searched by binary search, a RecordBox that
 * allocates its Record only when written, and Value's lookup and equality. Object lookups,
 * insertion and removal all go through lower_bound, so the members stay in strictly ascending key
 * order with no repeats. describe and invalid_type build the error text for a value of the wrong
 * type, reformatting numbers through the same conversions.
 */
#include "core/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace kithward_core::json {

// ---- Number ----

Number Number::from_int(std::int64_t v) {
    // Room for the longest 64-bit decimal, sign included; to_chars cannot fail here, so r.ptr
    // always marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Number(String(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))));
}

Number Number::from_uint(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Number(String(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))));
}

Number Number::from_double(double v) {
    // A number text cannot hold NaN or infinity. Rather than write something that reads
    // back as a different finite value, such input becomes a text that reads as no
    // finite binary64 value, which the workspace number rules refuse before writing.
    if (!std::isfinite(v))
        return Number(String(std::signbit(v) ? "-1e400" : "1e400"));

    // Shortest round-trip form, e.g. 1234.5 gives "1.2345e+03" and 100 gives "1e+02"; the code
    // below rewrites it into the module's own layout.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));

    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    std::size_t e_pos = sci.find('e');
    // The significant digits without the point: "1.2345e+03" gives "12345" and exp10 3.
    std::string digits;
    for (std::size_t k = pos; k < e_pos; ++k) {
        if (sci[k] != '.')
            digits.push_back(sci[k]);
    }
    int exp10 = 0;
    const char* exp_begin = sci.data() + e_pos + 1;
    if (*exp_begin == '+')
        ++exp_begin;
    std::from_chars(exp_begin, sci.data() + sci.size(), exp10);

    // The value is 0.<digits> × 10^kk.
    const int kk = exp10 + 1;
    const int n = static_cast<int>(digits.size());
    // Up to 16 integer digits are written in full. 1234.5 has kk 4 and n 5, giving "1234.5"; 100
    // has kk 3 and n 1, padded to "100.0"; zero, "0e+00", gives "0.0".
    if (kk > 0 && kk <= 16) {
        if (n <= kk) {
            out.append(digits);
            out.append(static_cast<std::size_t>(kk - n), '0');
            out.append(".0");
        } else {
            out.append(digits, 0, static_cast<std::size_t>(kk));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(kk));
        }
    } else if (kk > -5 && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    } else {
        // Everything else is written as d.ddd followed by e and the exponent, e.g. 1e20 has kk 21
        // and becomes "1e20", with no ".0".
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(kk - 1));
    }
    return Number(String(out));
}

bool Number::is_integer() const {
    // Only the text's form counts: "100" is an integer, while "1E2" and "100.0" are not.
    return text_.view().find_first_of(".eE") == std::string_view::npos;
}

std::optional<std::int64_t> Number::as_i64() const {
    if (!is_integer())
        return std::nullopt;
    std::int64_t v = 0;
    const char* end = text_.data() + text_.size();
    // Both the failed parse and the parse that stops early are refused, so an out-of-range value
    // such as "9223372036854775808" gives nullopt.
    auto r = std::from_chars(text_.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> Number::as_u64() const {
    if (!is_integer())
        return std::nullopt;
    // "-0" is the integer zero.
    if (text_ == "-0")
        return 0;
    std::uint64_t v = 0;
    const char* end = text_.data() + text_.size();
    auto r = std::from_chars(text_.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

std::optional<double> Number::as_double() const {
    // A number too small for binary64 is a finite value that reads as zero; one too
    // large has no finite value.
    auto v = text::decimal_to_double(text_.view());
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// ---- Object ----

namespace {

// Heterogeneous comparator for std::lower_bound, comparing a member's key with a plain
// string_view.
bool key_less(const Object::value_type& member, std::string_view key) {
    return std::string_view(member.first) < key;
}

}  // namespace

Object::Object(std::initializer_list<value_type> members) {
    members_.reserve(members.size());
    // insert keeps the first of repeated keys, so {{"a",1},{"a",2}} holds 1, unlike from_members,
    // which keeps the last.
    for (const value_type& member : members)
        insert(member);
}

Object Object::from_members(std::vector<value_type> members) {
    Object object;
    auto strictly_ascending = [&] {
        for (std::size_t i = 1; i < members.size(); ++i) {
            // Equal neighbours also fail this test, so repeats always take the sorting path.
            if (!(members[i - 1].first < members[i].first))
                return false;
        }
        return true;
    };
    // Entity files are written in key order: the usual case needs nothing more.
    if (!strictly_ascending()) {
        // Stable, so that among repeats of a key the last one written stays last; then the
        // last of each run of repeats is kept.
        auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        std::stable_sort(members.begin(), members.end(), by_key);
        std::vector<value_type> unique;
        unique.reserve(members.size());
        // Example: b, a, b2 sorts stably to a, b, b2; only the last of each run is kept, leaving a
        // and b2.
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 == members.size() || members[i + 1].first != members[i].first)
                unique.push_back(std::move(members[i]));
        }
        members = std::move(unique);
    }
    object.members_ = std::move(members);
    // The vector taken from the caller may carry spare capacity.
    object.shrink_to_fit();
    return object;
}

void Object::shrink_to_fit() {
    if (members_.capacity() == members_.size())
        return;
    std::vector<value_type> exact;
    exact.reserve(members_.size());
    // Copying into a vector reserved at the exact size drops the slack capacity the old vector
    // held.
    std::move(members_.begin(), members_.end(), std::back_inserter(exact));
    members_ = std::move(exact);
}

Object::iterator Object::lower_bound(std::string_view key) {
    return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

Object::const_iterator Object::lower_bound(std::string_view key) const {
    return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

Object::iterator Object::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

Object::const_iterator Object::find(std::string_view key) const {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

Value& Object::at(std::string_view key) {
    auto it = find(key);
    if (it == members_.end())
        throw std::out_of_range("json::Object::at");
    return it->second;
}

const Value& Object::at(std::string_view key) const {
    auto it = find(key);
    if (it == members_.end())
        throw std::out_of_range("json::Object::at");
    return it->second;
}

std::pair<Object::iterator, bool> Object::insert(value_type member) {
    auto it = lower_bound(member.first);
    if (it != members_.end() && it->first == member.first)
        return {it, false};
    // Inserting at the lower bound keeps the order; later members shift one place, so each insert
    // is linear in size.
    return {members_.insert(it, std::move(member)), true};
}

Object::size_type Object::erase(std::string_view key) {
    auto it = find(key);
    if (it == members_.end())
        return 0;
    members_.erase(it);
    return 1;
}

std::optional<Value> Object::take(std::string_view key) {
    auto it = find(key);
    if (it == members_.end())
        return std::nullopt;
    // The value is moved out before erase, because erasing invalidates `it`.
    std::optional<Value> value(std::move(it->second));
    members_.erase(it);
    return value;
}

bool Object::operator==(const Object& other) const {
    // Members are always sorted with unique keys, so objects with the same members compare equal
    // whatever their insertion order.
    return members_ == other.members_;
}

// ---- Record, Value ----

namespace detail {

namespace {
// Shared target for reads of a box that holds no record, so reading never allocates.
const Record kEmptyRecord;
}  // namespace

RecordBox::RecordBox(Record r) : record_(std::make_unique<Record>(std::move(r))) {}
RecordBox::RecordBox(const RecordBox& other)
    : record_(other.record_ ? std::make_unique<Record>(*other.record_) : nullptr) {}
RecordBox& RecordBox::operator=(const RecordBox& other) {
    if (this != &other)
        record_ = other.record_ ? std::make_unique<Record>(*other.record_) : nullptr;
    return *this;
}
RecordBox::~RecordBox() = default;

const Record* RecordBox::get() const {
    return record_ ? record_.get() : &kEmptyRecord;
}

// Writing through a box allocates its record on first use.
Record* RecordBox::get() {
    if (!record_)
        record_ = std::make_unique<Record>();
    return record_.get();
}

bool RecordBox::operator==(const RecordBox& other) const {
    // Compares contents through get(), so an unallocated box equals one holding an empty record.
    return *get() == *other.get();
}

}  // namespace detail

Record& Record::add(std::string key, Value value) {
    // Appends even when the key is already present; find searches from the back, so the last entry
    // added for a key is found.
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
}

bool Record::operator==(const Record& other) const {
    return entries == other.entries;
}

const Value* Value::find(std::string_view key) const {
    if (const Object* o = if_object()) {
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    }
    if (const Record* r = if_record()) {
        for (auto it = r->entries.rbegin(); it != r->entries.rend(); ++it) {
            if (it->first == key)
                return &it->second;
        }
    }
    return nullptr;
}

Value::Value(const Value& other) {
    place_from(other);
}

bool Value::operator==(const Value& other) const {
    // Object and Record are different types, so they never compare equal even with the same
    // members.
    if (type() != other.type())
        return false;
    switch (type()) {
        case Type::Null:
            return true;
        case Type::Bool:
            return *as<bool>() == *other.as<bool>();
        case Type::Number:
            return *as<Number>() == *other.as<Number>();
        case Type::String:
            return *as<String>() == *other.as<String>();
        case Type::Array:
            return *as<Array>() == *other.as<Array>();
        case Type::Object:
            return *as<Object>() == *other.as<Object>();
        case Type::Record:
            return *as<detail::RecordBox>() == *other.as<detail::RecordBox>();
    }
    // Reached only when type() holds a value outside the listed cases.
    return false;
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return *v.if_bool() ? "boolean `true`" : "boolean `false`";
        case Type::Number: {
            const Number& n = *v.if_number();
            if (n.is_integer()) {
                // i64 is tried first; u64 then covers positive integers above the i64 range.
                if (auto i = n.as_i64())
                    return fmt::format("integer `{}`", *i);
                if (auto u = n.as_u64())
                    return fmt::format("integer `{}`", *u);
            }
            // Non-integers and integers too large for u64 are shown as the writer would write
            // them: "1E2" shows as `100.0`.
            if (auto d = n.as_double()) {
                return fmt::format("floating point `{}`", Number::from_double(*d).text());
            }
            // Reached when as_double fails, e.g. "1e400"; the stored text is shown as it stands.
            return fmt::format("floating point `{}`", n.text());
        }
        case Type::String: {
            std::string out = "string ";
            write_string(out, *v.if_string());
            return out;
        }
        case Type::Array:
            return "a sequence";
        case Type::Object:
        case Type::Record:
            return "a map";
    }
    return "a value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
    // Example: a Number 5 and "a string" give "invalid type: integer `5`, expected a string".
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

}  // namespace kithward_core::json
