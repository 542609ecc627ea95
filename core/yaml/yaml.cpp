// The YAML node value; the reader, the writer and the core schema live in yaml_*.cpp.
#include "core/yaml/yaml.hpp"

#include <cmath>

#include "core/json/json.hpp"

namespace kithward_core::yaml {

// The box always holds a Tagged built from the given value; Node keeps it behind a pointer because
// Tagged itself contains a Node.
TaggedBox::TaggedBox(Tagged t) : p_(std::make_unique<Tagged>(std::move(t))) {}
// Copying builds a new Tagged from the other box's value, so two copied Nodes never share or alias
// one tagged value.
TaggedBox::TaggedBox(const TaggedBox& other) : p_(std::make_unique<Tagged>(*other.p_)) {}
TaggedBox& TaggedBox::operator=(const TaggedBox& other) {
    // Skips a needless second copy when a box is assigned to itself.
    if (this != &other)
        p_ = std::make_unique<Tagged>(*other.p_);
    return *this;
}
TaggedBox::TaggedBox(TaggedBox&&) noexcept = default;
TaggedBox& TaggedBox::operator=(TaggedBox&&) noexcept = default;
TaggedBox::~TaggedBox() = default;

// Non-negative values go to the unsigned alternative, so integer(std::int64_t{5}) and
// integer(std::uint64_t{5}) both hold PosInt 5 and compare equal, while -5 becomes NegInt.
Node Node::integer(std::int64_t v) {
    if (v >= 0)
        return Node(Data(std::in_place_index<2>, static_cast<std::uint64_t>(v)));
    return Node(Data(std::in_place_index<3>, v));
}

Node Node::tagged(std::string tag, Node value) {
    return Node(Data(std::in_place_index<8>, TaggedBox(Tagged{std::move(tag), std::move(value)})));
}

const Tagged* Node::if_tagged() const {
    // Alternative 8 is the TaggedBox; &**b goes through the box's operator* to reach the Tagged it
    // owns.
    const TaggedBox* b = std::get_if<8>(&data_);
    return b ? &**b : nullptr;
}

Tagged* Node::if_tagged() {
    TaggedBox* b = std::get_if<8>(&data_);
    return b ? &**b : nullptr;
}

bool Node::operator==(const Node& other) const {
    // Different alternatives are never equal, so PosInt 1 and Float 1.0 differ.
    if (data_.index() != other.data_.index())
        return false;
    switch (kind()) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return *if_bool() == *other.if_bool();
        case Kind::PosInt:
            return *if_pos_int() == *other.if_pos_int();
        case Kind::NegInt:
            return *if_neg_int() == *other.if_neg_int();
        case Kind::Float:
            return *if_float() == *other.if_float();
        case Kind::String:
            return *if_string() == *other.if_string();
        case Kind::Sequence:
            return *if_sequence() == *other.if_sequence();
        case Kind::Mapping:
            return *if_mapping() == *other.if_mapping();
        case Kind::Tagged:
            return *if_tagged() == *other.if_tagged();
        case Kind::BigInt:
            return *if_big_int() == *other.if_big_int();
    }
    // Reached only for a Kind outside the enumerators.
    return false;
}

std::string float_text(double v) {
    if (std::isnan(v))
        return ".nan";
    if (std::isinf(v))
        return v < 0 ? "-.inf" : ".inf";
    // Finite values take their decimal text from the JSON number formatter.
    return json::Number::from_double(v).text().str();
}

}  // namespace kithward_core::yaml
