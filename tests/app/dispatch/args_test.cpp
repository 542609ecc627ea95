/*
 * Tests the argument readers that turn parsed JSON into typed values. RecordReader decodes a
 * record from either an object or a positional array. read_argument, required, optional and
 * read_list pull typed values out of a call's arguments, and every refusal carries a fixed
 * message. read_payload shows the order a record reader needs: open it with the type name and its
 * declared field list, then read each field and return the first error unchanged. The tests
 * compare whole message strings, so any change of wording in the readers shows up here.
 */
#include "app/dispatch/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/call.hpp"
#include "core/json/json.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::dispatch::args {
namespace {

// A record shaped like a typical payload: one required text, one optional integer.
struct Payload {
    std::string name;
    std::optional<std::int64_t> importance;
};

// Each step returns on the first failure, so a record whose name is bad never reaches the
// importance check. The declared order name, importance is also the positional order an array is
// read in, as the "array in declaration order" case shows.
ArgResult<Payload> read_payload(const json::Value& value) {
    // The field list is every field the record knows. Its count appears in length errors: the
    // "short array" case expects "with 2 elements".
    auto reader = RecordReader::open(value, "Payload", {"name", "importance"});
    if (!reader)
        return std::unexpected(reader.error());
    auto name = reader->required("name", read_string);
    if (!name)
        return std::unexpected(name.error());
    // An absent or null key gives a success that holds an empty optional, so *importance may be
    // nullopt here without any error.
    auto importance = reader->optional("importance", read_i64);
    if (!importance)
        return std::unexpected(importance.error());
    return Payload{std::move(*name), *importance};
}

TEST(RecordReader, ReadsObjectsAndArraysAndRefusesWhatDoesNotFit) {
    // expected_name doubles as the success flag. When it is empty, the case must fail with error
    // as its exact message.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected_name;
        std::optional<std::int64_t> expected_importance;
        std::string error;
    };
    // 9223372036854775808 is one past the largest i64, so it is refused as an invalid value, while
    // 1.5 is refused as an invalid type.
    const Case cases[] = {
        {"object", R"({"name":"Alice","importance":4})", "Alice", 4, ""},
        {"unknown keys ignored", R"({"x":1,"name":"Bob"})", "Bob", std::nullopt, ""},
        {"optional null", R"({"name":"C","importance":null})", "C", std::nullopt, ""},
        {"array in declaration order", R"(["Dora",2])", "Dora", 2, ""},
        {"array with null optional", R"(["Eve",null])", "Eve", std::nullopt, ""},
        {"repeated key", R"({"name":"A","name":"B"})", std::nullopt, std::nullopt,
         "duplicate field `name`"},
        {"missing required", R"({"importance":1})", std::nullopt, std::nullopt,
         "missing field `name`"},
        {"wrong type", R"({"name":5})", std::nullopt, std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"float for integer", R"({"name":"A","importance":1.5})", std::nullopt, std::nullopt,
         "invalid type: floating point `1.5`, expected i64"},
        {"integer too large", R"({"name":"A","importance":9223372036854775808})", std::nullopt,
         std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
        {"short array", R"(["A"])", std::nullopt, std::nullopt,
         "invalid length 1, expected struct Payload with 2 elements"},
        {"long array", R"(["A",1,2])", std::nullopt, std::nullopt,
         "invalid length 3, expected fewer elements in array"},
        {"not a record", R"("A")", std::nullopt, std::nullopt,
         R"(invalid type: string "A", expected struct Payload)"},
    };
    // The "repeated key" case needs a parse that keeps both copies of a repeated key, so that the
    // reader can report the duplicate.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto value = json::parse_ordered(c.text);
        ASSERT_TRUE(value.has_value());
        auto payload = read_payload(*value);
        if (c.expected_name) {
            // Printing the message when an expected success fails shows which refusal fired.
            ASSERT_TRUE(payload.has_value()) << payload.error().message;
            EXPECT_EQ(payload->name, *c.expected_name);
            EXPECT_EQ(payload->importance, c.expected_importance);
        } else {
            ASSERT_FALSE(payload.has_value());
            // A refused argument is a validation error, never another code.
            EXPECT_EQ(payload.error().code, kithward_core::ErrorCode::Validation);
            EXPECT_EQ(payload.error().message, c.error);
        }
    });
}

// read_argument prefixes whatever the inner reader reports with the argument key and the command
// name, as the "id" read as a string shows.
TEST(CommandArguments, RequiredAndOptionalKeys) {
    auto args = dispatch::CallArgs::from_text(R"({"id":12,"query":null,"payload":{"name":"A"}})");
    ASSERT_TRUE(args.has_value());
    // A present key with the right type yields the plain value, compared directly with 12.
    EXPECT_EQ(read_argument(required("id", read_i64), *args, "get_person"), 12);
    EXPECT_EQ(read_argument(required("personId", read_i64), *args, "list_person_relationships")
                  .error()
                  .message,
              "invalid args `personId` for command `list_person_relationships`: command "
              "list_person_relationships missing required key personId");
    EXPECT_EQ(read_argument(required("id", read_string), *args, "get_ego_graph").error().message,
              "invalid args `id` for command `get_ego_graph`: invalid type: integer `12`, "
              "expected a string");
    // A key holding null reads as an empty optional rather than a refusal from read_payload, just
    // as an absent key does on the next line.
    EXPECT_EQ(read_argument(optional("query", read_payload), *args, "list_persons")->has_value(),
              false);
    EXPECT_EQ(read_argument(optional("absent", read_i64), *args, "list_persons")->has_value(),
              false);
    auto payload = read_argument(optional("payload", read_payload), *args, "create_person");
    ASSERT_TRUE(payload.has_value() && payload->has_value());
    EXPECT_EQ((*payload)->name, "A");
    // Arguments that are not an object fail even an optional read, because there is no key to look
    // up.
    auto not_an_object = dispatch::CallArgs::from_text("[1]");
    ASSERT_TRUE(not_an_object.has_value());
    EXPECT_EQ(read_argument(optional("query", read_payload), *not_an_object, "list_persons")
                  .error()
                  .message,
              "invalid args `query` for command `list_persons`: the arguments are not a JSON "
              "object");
    // read_list applies the element reader to each item. A bad element's message comes back as it
    // is, with no argument prefix, since no key or command is involved.
    auto list = read_list(*json::parse("[1,2,3]"), read_i64);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(read_list(*json::parse("[1,\"x\"]"), read_i64).error().message,
              R"(invalid type: string "x", expected i64)");
}

}  // namespace
}  // namespace kithward_lib::dispatch::args
