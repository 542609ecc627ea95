// The one struct reader: what each form takes and refuses, the order in which it meets the
// fields and the faults, and the words each form gives them.
#include "core/json/struct_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace json = kithward_core::json;

namespace {

// The field names every read here knows: a visit's index, the positions require_fields hands back
// and the array form's element order all count in this order.
constexpr std::array<std::string_view, 3> kNames = {"a", "b", "c"};

// What a read gives: the fields met as "name=value" in the order met, or the fault.
std::string read(std::string_view text, const json::StructForm& form, bool ordered = true,
                 std::string_view refused = {}) {
    // The ordered parse keeps members as written, so the visit meets them in document order. The
    // plain parse hands them back in key order, as the case giving a=1 c=3 shows.
    auto value = ordered ? json::parse_ordered(text) : json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    std::vector<std::string> met;
    // The visit gets each known field's index into kNames and its value. A returned message ends
    // the read as its fault, and std::nullopt lets it go on. Naming `refused` makes the visit fail
    // on that field alone; for example, refused "b" gives the fault "bad b".
    auto visited = json::visit_struct(
        *value, form, kNames, [&](std::size_t i, const json::Value& v) -> json::FieldFault {
            if (kNames[i] == refused)
                return fmt::format("bad {}", kNames[i]);
            met.push_back(fmt::format("{}={}", kNames[i], json::to_string(v)));
            return std::nullopt;
        });
    // A fault replaces the whole answer, so the fields met before it are dropped.
    if (!visited)
        return "fault: " + visited.error();
    std::string out;
    for (const std::string& m : met)
        out += (out.empty() ? "" : " ") + m;
    return out;
}

// Each form switches one thing: say_place adds where the fault stands, refuse_unknown_keys turns
// passed-over keys into a fault, array_form takes a JSON array by position, and kind changes the
// word the type fault uses.
TEST(StructReader, EachFormTakesAndWordsAsItSays) {
    const json::StructForm plain{.name = "S"};
    const json::StructForm placed{.name = "S", .say_place = true};
    const json::StructForm strict{.name = "S", .refuse_unknown_keys = true};
    const json::StructForm arrays{.name = "S", .array_form = true};
    const json::StructForm tagged{.name = "T", .kind = "internally tagged enum"};
    struct Case {
        const char* name;
        std::string text;
        json::StructForm form;
        std::string expected;
        bool ordered = true;
        std::string refused = {};
    };
    // In the placed cases the place given is that of the object's closing brace. In {"b":2} that
    // is column 7, and on the second line, "a":2}, it is column 6.
    const Case cases[] = {
        {"a record in document order, others passed over", R"({"c":3,"x":0,"a":1})", plain,
         "c=3 a=1"},
        {"an object in key order", R"({"c":3,"a":1})", plain, "a=1 c=3", false},
        {"a repeat is refused before its value is read", R"({"a":1,"b":2,"a":"x"})", plain,
         "fault: duplicate field `a`"},
        {"a repeat says where, when asked", "{\"a\":1,\n\"a\":2}", placed,
         "fault: duplicate field `a` at line 2 column 6"},
        {"a visit's fault says where, when asked", R"({"b":2})", placed,
         "fault: bad b at line 1 column 7", true, "b"},
        {"the first fault met ends the read", R"({"b":2,"a":1,"a":1})", plain, "fault: bad b", true,
         "b"},
        {"an unknown key refused by the strict form", R"({"a":1,"z":2})", strict,
         "fault: unknown field `z`, expected one of `a`, `b`, `c`"},
        {"an array holds every field in order", "[1,2,null]", arrays, "a=1 b=2 c=null"},
        {"a short array", "[1,2]", arrays,
         "fault: invalid length 2, expected struct S with 3 elements"},
        {"a long array", "[1,2,3,4]", arrays,
         "fault: invalid length 4, expected fewer elements in array"},
        {"an array where the form takes none", "[1,2,3]", plain,
         "fault: invalid type: a sequence, expected struct S"},
        {"another type, worded with the kind", "7", tagged,
         "fault: invalid type: integer `7`, expected internally tagged enum T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.text, c.form, c.ordered, c.refused), c.expected);
    }
}

// require_fields checks kNames in order and names the first missing one, so {"b":1} reports `a`
// even though `c` is missing too.
TEST(StructReader, RequiredFieldsNameTheFirstMissingInTheNamesOrder) {
    const json::StructForm plain{.name = "S"};
    const json::StructForm placed{.name = "S", .say_place = true};
    auto value = json::parse_ordered(R"({"b":1})");
    ASSERT_TRUE(value.has_value());
    auto found = json::require_fields(*value, plain, kNames);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "missing field `a`");
    EXPECT_EQ(json::missing_field(*value, placed, "c"), "missing field `c` at line 1 column 7");

    // The found values sit at their names' positions, not in document order: {"c":3,"b":2,"a":1}
    // puts a's 1 first and c's 3 last.
    auto all = json::parse_ordered(R"({"c":3,"b":2,"a":1})");
    ASSERT_TRUE(all.has_value());
    auto located = json::require_fields(*all, plain, kNames);
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(json::to_string(*(*located)[0]), "1");
    EXPECT_EQ(json::to_string(*(*located)[2]), "3");

    // locate_fields does not fail on a missing name. It leaves a null pointer at that position,
    // here a's, and points at b's value.
    auto listed = json::locate_fields(*value, plain, std::span<const std::string_view>(kNames));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)[0], nullptr);
    EXPECT_NE((*listed)[1], nullptr);
}

}  // namespace
